/*
 * Builds the byte strings that create record files and wraps RecMgrCall for the tests. The RmFile
 * operations prepare a data area and a key, then go through Call on the object's one position
 * block, so Open comes first and later calls build on where earlier ones left the file. Call
 * leaves the reported length in DataLen, from which Get, Step and Stat cut their results.
 */
#include "tests/recmgr/RmTest.h"

// Low byte first: 1024 becomes the bytes 00 04 in hex. Bits above the lowest 16 are dropped.
std::string U16(int V) {
  return std::string{static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF)};
}

std::string FileSpecBytes(int RecLen, int PageSize, int Keys, int FileFlags) {
  std::string S = U16(RecLen) + U16(PageSize) + U16(Keys) + std::string(4, '\0') + U16(FileFlags) +
                  std::string(4, '\0');
  return S;
}

std::string KeySpecBytes(int Pos, int Len, int Flags, int Type, int Null) {
  std::string S = U16(Pos) + U16(Len) + U16(Flags) + std::string(4, '\0');
  S += static_cast<char>(Type);
  S += static_cast<char>(Null);
  S += std::string(4, '\0');
  return S;
}

// One 16-byte file part and four 16-byte key parts, 80 bytes in all. The last key starts at the
// same position as the first and overlaps it.
std::string HistorySpec() {
  return FileSpecBytes(245, 1024, 4) + KeySpecBytes(1, 12, 3) + KeySpecBytes(17, 30, 3) +
         KeySpecBytes(47, 30, 3) + KeySpecBytes(1, 16, 2);
}

int16_t RmCreate(const std::string& Name, const std::string& Spec, int16_t KeyNum) {
  std::string Pos(PosBlockLen, ' ');
  // The min keeps the unsigned subtraction from wrapping when Spec exceeds 768 bytes. Len still
  // reports the unpadded size.
  std::string Data = Spec + std::string(768 - std::min<std::size_t>(768, Spec.size()), ' ');
  int16_t Len = static_cast<int16_t>(Spec.size());
  std::string Key = Name;
  int16_t Status = -1;
  RecMgrCall(14, Status, Pos, reinterpret_cast<uint8_t*>(Data.data()), Data.size(), Len, Key,
             KeyNum);
  return Status;
}

int16_t RmFile::Call(int16_t Op, std::string& Data, std::string& Key, int16_t KeyNum, int Len) {
  DataLen = static_cast<int16_t>(Len < 0 ? static_cast<int>(Data.size()) : Len);
  int16_t Status = -1;
  RecMgrCall(Op, Status, Pos, reinterpret_cast<uint8_t*>(Data.data()), Data.size(), DataLen, Key,
             KeyNum);
  return Status;
}

int16_t RmFile::Open(const std::string& Name, int16_t Mode, const std::string& Owner) {
  std::string Data = Owner + std::string(768 - Owner.size(), ' ');
  std::string Key = Name + " ";
  // The open mode travels in the key number argument.
  return Call(0, Data, Key, Mode, 0);
}

int16_t RmFile::Close() {
  std::string Data(4, '\0'), Key;
  return Call(1, Data, Key, 0, 0);
}

int16_t RmFile::Insert(const std::string& Record, int16_t KeyNum) {
  std::string Data = Record, Key(255, ' ');
  return Call(2, Data, Key, KeyNum);
}

int16_t RmFile::Update(const std::string& Record, int16_t KeyNum) {
  std::string Data = Record, Key(255, ' ');
  return Call(3, Data, Key, KeyNum);
}

int16_t RmFile::Delete() {
  std::string Data(4, '\0'), Key;
  return Call(4, Data, Key, 0, 4);
}

int16_t RmFile::Get(int16_t Op, int16_t KeyNum, std::string& Key, std::string& Record,
                    int RecArea) {
  std::string Data(static_cast<std::size_t>(RecArea), '\0');
  int16_t St = Call(Op, Data, Key, KeyNum);
  // Status 22 still delivers the part that fitted. DataLen is signed, so a length of 40000 is held
  // as -25536; the cast restores it.
  if (St == 0 || St == 22) Record = Data.substr(0, static_cast<uint16_t>(DataLen));
  return St;
}

int16_t RmFile::Step(int16_t Op, std::string& Record, int RecArea) {
  std::string Data(static_cast<std::size_t>(RecArea), '\0'), Key;
  int16_t St = Call(Op, Data, Key, 0);
  if (St == 0 || St == 22) Record = Data.substr(0, static_cast<uint16_t>(DataLen));
  return St;
}

uint32_t RmFile::Position() {
  std::string Data(4, '\0'), Key;
  if (Call(22, Data, Key, 0) != 0) return 0;
  auto* P = reinterpret_cast<const uint8_t*>(Data.data());
  return uint32_t{P[0]} | (uint32_t{P[1]} << 8) | (uint32_t{P[2]} << 16) | (uint32_t{P[3]} << 24);
}

int16_t RmFile::Stat(std::string& Out) {
  std::string Data(768, '\0'), Key(64, ' ');
  int16_t St = Call(15, Data, Key, 0);
  if (St == 0) Out = Data.substr(0, static_cast<uint16_t>(DataLen));
  return St;
}

// Any nonzero status ends the loop, so an error, or a record too long for Get's default area, just
// shortens the result.
std::vector<std::string> Scan(RmFile& F, int16_t KeyNum, int KeyLen, bool Backward) {
  std::vector<std::string> Out;
  std::string Key(static_cast<std::size_t>(KeyLen), ' '), R;
  for (int16_t St = F.Get(Backward ? 13 : 12, KeyNum, Key, R); St == 0;
       St = F.Get(Backward ? 7 : 6, KeyNum, Key, R))
    Out.push_back(R);
  return Out;
}

std::string Rec(const std::string& Text, std::size_t Len) {
  std::string R = Text.substr(0, Len);
  R.resize(Len, '\0');
  return R;
}
