// Field values back into bytes: the inverse of FieldText, for load and for the key
// values of dump --from and --to.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "tools/recfile/Fields.h"

namespace recfile {

namespace {

// Writes the low Len bytes of Value, lowest first, whatever the machine's byte order: 300 in four
// bytes becomes 2C 01 00 00. Callers check the range beforehand, as higher bytes are dropped
// silently.
void PutUnsigned(uint64_t Value, size_t Len, std::string& Bytes) {
  Bytes.clear();
  for (size_t I = 0; I < Len; ++I) Bytes.push_back(static_cast<char>((Value >> (8 * I)) & 0xFF));
}

// Succeeds only when the number takes up the entire text: "12a", " 12", "+12" and an empty string
// fail, as does a value too large for T. With an unsigned T a minus sign fails too.
template <typename T>
bool Whole(std::string_view Text, T& Value) {
  auto [End, Err] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Err == std::errc() && End == Text.data() + Text.size() && !Text.empty();
}

bool IntBytes(std::string_view Text, const Field& F, std::string& Bytes, std::string& Why) {
  size_t Len = static_cast<size_t>(F.Length);
  unsigned Bits = static_cast<unsigned>(Len * 8);
  if (F.Type == FieldType::Int) {
    int64_t V = 0;
    // Shifting by all 64 bits is undefined, so eight-byte fields take their limits from
    // numeric_limits. Two bytes give -(1 << 15) = -32768 and (1 << 15) - 1 = 32767.
    int64_t Low = Bits == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (Bits - 1));
    int64_t High =
        Bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (Bits - 1)) - 1;
    if (!Whole(Text, V) || V < Low || V > High) {
      Why = "\"" + std::string(Text) + "\" is no whole number from " + std::to_string(Low) +
            " to " + std::to_string(High);
      return false;
    }
    // The cast keeps the two's complement bits, so -2 in two bytes is stored as FE FF, which
    // Signed in Fields.cpp extends back to -2.
    PutUnsigned(static_cast<uint64_t>(V), Len, Bytes);
    return true;
  }
  uint64_t V = 0;
  uint64_t High = Bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << Bits) - 1;
  if (!Whole(Text, V) || V > High) {
    Why = "\"" + std::string(Text) + "\" is no whole number from 0 to " + std::to_string(High);
    return false;
  }
  PutUnsigned(V, Len, Bytes);
  return true;
}

bool FloatBytes(std::string_view Text, const Field& F, std::string& Bytes, std::string& Why) {
  double D = 0;
  float Fl = 0;
  // Four-byte fields are parsed straight into a float; going through double could round twice and
  // miss the value FloatText wrote. The words "inf" and "nan" are accepted as well.
  bool Ok = F.Length == 4 ? Whole(Text, Fl) : Whole(Text, D);
  if (!Ok) {
    Why = "\"" + std::string(Text) + "\" is no number";
    return false;
  }
  if (F.Length == 4) {
    uint32_t Raw;
    std::memcpy(&Raw, &Fl, sizeof Raw);
    PutUnsigned(Raw, 4, Bytes);
  } else {
    uint64_t Raw;
    std::memcpy(&Raw, &D, sizeof Raw);
    PutUnsigned(Raw, 8, Bytes);
  }
  return true;
}

// "YYYY-MM-DD" or "HH:MM:SS.hh": numbers of the given widths between the separators.
bool Parts(std::string_view Text, const char* Seps, std::initializer_list<size_t> Widths,
           std::vector<unsigned>& Out) {
  Out.clear();
  size_t At = 0, I = 0;
  // Seps holds one separator fewer than there are widths, so its closing zero marks the last
  // number, after which the text must end. "2024-03-15" reads 2024 at 0, 03 at 5 and 15 at 8,
  // ending at 10.
  for (size_t W : Widths) {
    if (At + W > Text.size()) return false;
    unsigned V = 0;
    if (!Whole(Text.substr(At, W), V)) return false;
    Out.push_back(V);
    At += W;
    if (Seps[I] != '\0') {
      if (At >= Text.size() || Text[At] != Seps[I]) return false;
      ++At;
      ++I;
    }
  }
  return At == Text.size();
}

bool DateOrTimeBytes(std::string_view Text, const Field& F, std::string& Bytes, std::string& Why) {
  std::vector<unsigned> P;
  if (F.Type == FieldType::Date) {
    if (!Parts(Text, "--", {4, 2, 2}, P) || P[1] > 255 || P[2] > 255) {
      Why = "\"" + std::string(Text) + "\" is no date YYYY-MM-DD";
      return false;
    }
    // Stored as day, month, then the year low byte first: 2024-03-15 becomes 0F 03 E8 07, since
    // 2024 is 07E8 hex. DateText reads the same order.
    Bytes = {static_cast<char>(P[2]), static_cast<char>(P[1]), static_cast<char>(P[0] & 0xFF),
             static_cast<char>(P[0] >> 8)};
    return true;
  }
  if (!Parts(Text, "::.", {2, 2, 2, 2}, P)) {
    Why = "\"" + std::string(Text) + "\" is no time HH:MM:SS.hh";
    return false;
  }
  // The order is reversed: hundredths come first and the hour last, so 13:45:30.25 is stored as 19
  // 1E 2D 0D.
  Bytes = {static_cast<char>(P[3]), static_cast<char>(P[2]), static_cast<char>(P[1]),
           static_cast<char>(P[0])};
  return true;
}

}  // namespace

bool BytesOfFieldText(std::string_view Text, const Field& F, std::string& Bytes, std::string& Why) {
  size_t Len = static_cast<size_t>(F.Length);
  switch (F.Type) {
    case FieldType::Text:
      // Length counts bytes, not characters, so the text must already be in the record's code
      // page. Text that is too long is refused rather than cut.
      if (!F.ToEnd && Text.size() > Len) {
        Why =
            std::to_string(Text.size()) + " bytes, longer than the field's " + std::to_string(Len);
        return false;
      }
      Bytes = std::string(Text);
      // "AB" in a four-byte field gets two blanks, which TrimmedText takes off again. A field that
      // reaches to the record's end has Length 0 and is not padded.
      if (!F.ToEnd) Bytes.resize(Len, ' ');
      return true;
    case FieldType::Int:
    case FieldType::Uint:
      return IntBytes(Text, F, Bytes, Why);
    case FieldType::Float:
      return FloatBytes(Text, F, Bytes, Why);
    case FieldType::Date:
    case FieldType::Time:
      return DateOrTimeBytes(Text, F, Bytes, Why);
    case FieldType::Logical:
      if (Text != "true" && Text != "false") {
        Why = "\"" + std::string(Text) + "\" is neither true nor false";
        return false;
      }
      PutUnsigned(Text == "true" ? 1 : 0, Len, Bytes);
      return true;
    case FieldType::Hex:
      // BytesOfHex must run first, as the length test looks at the bytes it produced.
      if (!BytesOfHex(Text, Bytes) || (!F.ToEnd && Bytes.size() != Len)) {
        Why = "\"" + std::string(Text.substr(0, 40)) + (Text.size() > 40 ? "..." : "") +
              "\" is not " +
              (F.ToEnd ? std::string("hex digits, two a byte")
                       : std::to_string(Len) + " bytes as hex digits");
        return false;
      }
      return true;
  }
  return false;
}

}  // namespace recfile
