/*
 * Copies the fields that the new layout keeps, byte for byte, so zero bytes in texts pass
 * unchanged.
 */
#include <cstring>

#include "convert/HistRec.h"

namespace {

// N is deduced from both arrays, so fields of unequal length do not compile.
template <std::size_t N>
void Move(uint8_t (&To)[N], const uint8_t (&From)[N]) {
  std::memcpy(To, From, N);
}

}  // namespace

void convert::MapHistRec(const OldHistRec& Old, NewHistRec& New) {
  // Move cannot serve here: 11 bytes go into 12, and index 11 is filled separately.
  std::memcpy(New.Text0, Old.Text0, sizeof Old.Text0);
  New.Text0[11] = ' ';
  std::memset(New.Blanks12, ' ', sizeof New.Blanks12);
  Move(New.Text16, Old.Text11);
  Move(New.Text46, Old.Text41);
  Move(New.Value76, Old.Value226);
  Move(New.Value80, Old.Value230);
  Move(New.Text84, Old.Text71);
  Move(New.Text114, Old.Text101);
  Move(New.Text132, Old.Text119);
  Move(New.Text162, Old.Text149);
  Move(New.Value169, Old.Value156);
  Move(New.Value171, Old.Value158);
  Move(New.Value173, Old.Value160);
  Move(New.Value175, Old.Value164);
  Move(New.Value183, Old.Value172);
  Move(New.Value191, Old.Value180);
  Move(New.Text193, Old.Text206);
}
