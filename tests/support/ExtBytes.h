// Building the data buffers of the extended operations in tests: descriptors of the
// extended Gets and Steps, Insert Extended's list of records, and typed field values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::string LE16(int V) {
  return std::string{static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF)};
}

inline std::string F32(float V) {
  std::string S(4, '\0');
  std::memcpy(S.data(), &V, 4);
  return S;
}

inline std::string Date(int Day, int Month, int Year) {
  return std::string{static_cast<char>(Day), static_cast<char>(Month)} + LE16(Year);
}

inline std::string Time(int Hour, int Minute, int Second, int Hundredths) {
  return std::string{static_cast<char>(Hundredths), static_cast<char>(Second),
                     static_cast<char>(Minute), static_cast<char>(Hour)};
}

// A descriptor, put together term by term and field by field.
struct ExtDesc {
  std::string Tag = "EG";
  int MaxRejects = 0;
  std::string Terms;
  int TermCount = 0;
  int Wanted = 1000;
  std::vector<std::pair<int, int>> Fields;  // length, offset

  ExtDesc& Term(int Type, int Len, int Offset, int Cmp, const std::string& Value, int Connector) {
    Terms += static_cast<char>(Type) + LE16(Len) + LE16(Offset) + static_cast<char>(Cmp) +
             static_cast<char>(Connector) + Value;
    ++TermCount;
    return *this;
  }
  // A term that compares with the field at Other (the comparison gets +64).
  ExtDesc& FieldTerm(int Type, int Len, int Offset, int Cmp, int Other, int Connector) {
    return Term(Type, Len, Offset, Cmp | 64, LE16(Other), Connector);
  }
  ExtDesc& Field(int Len, int Offset) {
    Fields.emplace_back(Len, Offset);
    return *this;
  }
  std::string Bytes() const {
    std::string Body = Tag + LE16(MaxRejects) + LE16(TermCount) + Terms + LE16(Wanted) +
                       LE16(static_cast<int>(Fields.size()));
    for (auto [Len, Off] : Fields) Body += LE16(Len) + LE16(Off);
    return LE16(static_cast<int>(Body.size()) + 2) + Body;
  }
};

// One record of an extended answer.
struct ExtRecord {
  uint32_t Pos = 0;
  std::string Bytes;
  bool operator==(const ExtRecord&) const = default;
};

// The records of an answer of DataLen bytes in Area; empty when it is not well formed.
inline std::vector<ExtRecord> ExtAnswerRecords(const std::string& Area, int DataLen) {
  std::vector<ExtRecord> Out;
  auto U = [&](std::size_t At, int N) {
    uint32_t V = 0;
    for (int I = N - 1; I >= 0; --I) V = (V << 8) | static_cast<uint8_t>(Area[At + I]);
    return V;
  };
  std::size_t Len = static_cast<uint16_t>(DataLen);
  if (Len < 2 || Len > Area.size()) return Out;
  uint32_t Count = U(0, 2);
  std::size_t At = 2;
  for (uint32_t I = 0; I < Count; ++I) {
    if (Len - At < 6) return {};
    uint32_t N = U(At, 2);
    if (Len - At - 6 < N) return {};
    Out.push_back({U(At + 2, 4), Area.substr(At + 6, N)});
    At += 6 + N;
  }
  return Out;
}

// Insert Extended's data buffer.
inline std::string ExtRecords(const std::vector<std::string>& Records) {
  std::string S = LE16(static_cast<int>(Records.size()));
  for (const std::string& R : Records) S += LE16(static_cast<int>(R.size())) + R;
  return S;
}
