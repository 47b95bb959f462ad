#include "tools/recfile/FileDesc.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/recfile/KeyWords.h"
#include "tools/recfile/ToolError.h"

namespace {

constexpr size_t FileSpecLen = 16;
constexpr size_t KeySpecLen = 16;
constexpr size_t SpecLimit = 768;  // what WorkBuf carries to Create

// Decimal, or hexadecimal after "0x".
bool ParseNumber(std::string_view Text, long long& Value) {
  int Base = 10;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text.remove_prefix(2);
    Base = 16;
  }
  if (Text.empty()) return false;
  auto [End, Err] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  return Err == std::errc() && End == Text.data() + Text.size();
}

void CheckRange(long long Value, long long Low, long long High, const std::string& What) {
  if (Value < Low || Value > High)
    throw UsageError(What + " must lie from " + std::to_string(Low) + " to " +
                     std::to_string(High) + ", not " + std::to_string(Value));
}

int KeyOptionNumber(std::string_view Part, const char* What, long long High,
                    const std::string& Where) {
  long long Value = 0;
  if (!ParseNumber(Part, Value))
    throw UsageError(Where + ": the " + What + " \"" + std::string(Part) + "\" is not a number");
  CheckRange(Value, 0, High, Where + ": the " + What);
  return static_cast<int>(Value);
}

std::vector<std::string_view> SplitColons(std::string_view Text) {
  std::vector<std::string_view> Parts;
  size_t Start = 0;
  while (true) {
    size_t Colon = Text.find(':', Start);
    if (Colon == std::string_view::npos) {
      Parts.push_back(Text.substr(Start));
      return Parts;
    }
    Parts.push_back(Text.substr(Start, Colon - Start));
    Start = Colon + 1;
  }
}

// ---- JSON -------------------------------------------------------------------------

void OnlyMembers(const nlohmann::json& Obj, std::initializer_list<const char*> Known,
                 const std::string& Where) {
  for (auto It = Obj.begin(); It != Obj.end(); ++It) {
    bool Ok = false;
    for (const char* Name : Known) Ok = Ok || It.key() == Name;
    if (!Ok) throw UsageError(Where + ": unknown member \"" + It.key() + "\"");
  }
}

int JsonInt(const nlohmann::json& Obj, const char* Member, long long Low, long long High,
            int Default, const std::string& Where) {
  if (!Obj.contains(Member)) return Default;
  const nlohmann::json& V = Obj.at(Member);
  std::string What = Where + ": \"" + Member + "\"";
  if (!V.is_number_integer()) throw UsageError(What + " must be a whole number");
  long long Value = V.get<long long>();
  CheckRange(Value, Low, High, What);
  return static_cast<int>(Value);
}

int JsonRequiredInt(const nlohmann::json& Obj, const char* Member, long long Low, long long High,
                    const std::string& Where) {
  if (!Obj.contains(Member)) throw UsageError(Where + ": \"" + Member + "\" is missing");
  return JsonInt(Obj, Member, Low, High, 0, Where);
}

// Key flags as a number or as a list of names.
int JsonKeyFlags(const nlohmann::json& Seg, const std::string& Where) {
  if (!Seg.contains("flags")) return 0;
  const nlohmann::json& V = Seg.at("flags");
  if (V.is_number_integer()) return JsonInt(Seg, "flags", 0, 65535, 0, Where);
  if (!V.is_array()) throw UsageError(Where + ": \"flags\" must be a number or a list of names");
  int Flags = 0;
  for (const nlohmann::json& Name : V) {
    std::optional<int> Bit;
    if (Name.is_string()) Bit = KeyFlagFromName(Name.get<std::string>());
    if (!Bit)
      throw UsageError(Where + ": unknown key flag " + Name.dump() +
                       " (duplicates, modifiable, binary, null, alternate, descending, "
                       "supplemental, extended, manual, nocase)");
    Flags |= *Bit;
  }
  return Flags;
}

KeySegment SegmentFromJson(const nlohmann::json& Seg, const std::string& Where) {
  if (!Seg.is_object()) throw UsageError(Where + ": a key segment must be an object");
  OnlyMembers(Seg, {"position", "length", "flags", "type", "null", "distinct"}, Where);
  KeySegment S;
  S.Position = JsonRequiredInt(Seg, "position", 0, 65535, Where);
  S.Length = JsonRequiredInt(Seg, "length", 0, 65535, Where);
  S.Flags = JsonKeyFlags(Seg, Where);
  S.Null = JsonInt(Seg, "null", 0, 255, 0, Where);
  if (Seg.contains("type")) {
    const nlohmann::json& T = Seg.at("type");
    std::optional<int> Type;
    if (T.is_string()) Type = KeyTypeFromText(T.get<std::string>());
    if (T.is_number_integer()) Type = JsonInt(Seg, "type", 0, 255, 0, Where);
    if (!Type || *Type < 0 || *Type > 255)
      throw UsageError(Where + ": unknown key type " + T.dump());
    S.Type = *Type;
    S.Flags |= KeyFlagExtended;
  }
  return S;
}

// A key is a list of segments, an object with "segments", or one segment object.
KeyDesc KeyFromJson(const nlohmann::json& Key, const std::string& Where) {
  const nlohmann::json* List = nullptr;
  if (Key.is_array()) {
    List = &Key;
  } else if (Key.is_object() && Key.contains("segments")) {
    OnlyMembers(Key, {"segments", "distinct"}, Where);
    List = &Key.at("segments");
    if (!List->is_array()) throw UsageError(Where + ": \"segments\" must be a list");
  }
  KeyDesc Out;
  if (!List) {
    Out.push_back(SegmentFromJson(Key, Where));
  } else {
    for (size_t I = 0; I < List->size(); ++I)
      Out.push_back(SegmentFromJson((*List)[I], Where + ", segment " + std::to_string(I)));
  }
  if (Out.empty()) throw UsageError(Where + ": a key needs at least one segment");
  // The structure says which segments join: 16 on all but the last.
  for (size_t I = 0; I < Out.size(); ++I) {
    Out[I].Flags &= ~KeyFlagSegmented;
    if (I + 1 < Out.size()) Out[I].Flags |= KeyFlagSegmented;
  }
  return Out;
}

int JsonFileFlags(const nlohmann::json& Json) {
  if (!Json.contains("file_flags")) return 0;
  const nlohmann::json& V = Json.at("file_flags");
  if (V.is_array()) {
    int Flags = 0;
    for (const nlohmann::json& Name : V) {
      if (Name != "variable") throw UsageError("unknown file flag " + Name.dump() + " (variable)");
      Flags |= FileFlagVariable;
    }
    return Flags;
  }
  return JsonInt(Json, "file_flags", 0, 65535, 0, "description");
}

void CollatingFromJson(const nlohmann::json& V, FileDesc& Desc) {
  const std::string Where = "description: \"collating_sequence\"";
  if (!V.is_object()) throw UsageError(Where + " must be an object with \"file\" or \"hex\"");
  OnlyMembers(V, {"file", "hex"}, Where);
  if (V.contains("file") == V.contains("hex"))
    throw UsageError(Where + " takes one of \"file\" and \"hex\"");
  if (V.contains("file")) {
    if (!V.at("file").is_string()) throw UsageError(Where + ": \"file\" must be a string");
    Desc.CollatingFile = V.at("file").get<std::string>();
    return;
  }
  if (!V.at("hex").is_string() || !BytesOfHex(V.at("hex").get<std::string>(), Desc.Collating) ||
      Desc.Collating.size() != CollatingLen)
    throw UsageError(Where + ": \"hex\" must hold 265 bytes as 530 hex digits");
}

// ---- Stat's layout ------------------------------------------------------------------

int Word(std::span<const uint8_t> D, size_t At) { return D[At] | D[At + 1] << 8; }

uint32_t Long(std::span<const uint8_t> D, size_t At) {
  return static_cast<uint32_t>(D[At]) | static_cast<uint32_t>(D[At + 1]) << 8 |
         static_cast<uint32_t>(D[At + 2]) << 16 | static_cast<uint32_t>(D[At + 3]) << 24;
}

std::string SegmentInWords(const KeySegment& S) {
  std::ostringstream Out;
  Out << "bytes " << S.Position << " to " << (S.Position + S.Length - 1) << " (" << S.Length
      << (S.Length == 1 ? " byte" : " bytes") << "), ";
  if (S.Flags & KeyFlagExtended) {
    Out << KeyTypeInWords(S.Type);
  } else {
    Out << (S.Flags & KeyFlagBinary ? "unsigned binary" : "string");
  }
  Out << "; flags " << S.Flags << ": " << KeyFlagsInWords(S.Flags);
  if (S.Flags & (KeyFlagNull | KeyFlagManual)) Out << "; null value " << S.Null;
  return Out.str();
}

}  // namespace

// ---- Options --------------------------------------------------------------------------

KeySegment ParseKeyOption(std::string_view Text) {
  std::string Where = "key segment \"" + std::string(Text) + "\"";
  std::vector<std::string_view> Parts = SplitColons(Text);
  if (Parts.size() < 3 || Parts.size() > 5)
    throw UsageError(Where + ": write a segment as POS:LEN:FLAGS[:TYPE[:NULL]]");
  KeySegment S;
  S.Position = KeyOptionNumber(Parts[0], "position", 65535, Where);
  S.Length = KeyOptionNumber(Parts[1], "length", 65535, Where);
  S.Flags = KeyOptionNumber(Parts[2], "flags", 65535, Where);
  if (Parts.size() >= 4) {
    std::optional<int> Type = KeyTypeFromText(Parts[3]);
    long long Number = 0;
    if (!Type && ParseNumber(Parts[3], Number)) Type = static_cast<int>(Number);
    if (!Type || *Type < 0 || *Type > 255)
      throw UsageError(Where + ": unknown key type \"" + std::string(Parts[3]) + "\"");
    S.Type = *Type;
    S.Flags |= KeyFlagExtended;
  }
  if (Parts.size() == 5) S.Null = KeyOptionNumber(Parts[4], "null value", 255, Where);
  return S;
}

std::vector<KeyDesc> GroupSegments(const std::vector<KeySegment>& Segments) {
  std::vector<KeyDesc> Keys;
  bool Joining = false;
  for (const KeySegment& S : Segments) {
    if (!Joining) Keys.emplace_back();
    Keys.back().push_back(S);
    Joining = (S.Flags & KeyFlagSegmented) != 0;
  }
  if (Joining)
    throw UsageError("the last key segment has flag 16 (another segment follows), but none does");
  return Keys;
}

// ---- JSON -------------------------------------------------------------------------

FileDesc DescFromJson(const nlohmann::json& Json) {
  const std::string Where = "description";
  if (!Json.is_object()) throw UsageError("a description must be a JSON object");
  OnlyMembers(Json,
              {"record_length", "page_size", "file_flags", "preallocate", "keys",
               "collating_sequence", "fields", "records", "extension"},
              Where);
  FileDesc Desc;
  // A layout for dump alone needs no record length; CheckDesc asks for one.
  Desc.RecordLength = JsonInt(Json, "record_length", 0, 65535, -1, Where);
  Desc.PageSize = JsonInt(Json, "page_size", 0, 65535, 0, Where);
  Desc.FileFlags = JsonFileFlags(Json);
  Desc.PreAllocate = JsonInt(Json, "preallocate", 0, 65535, 0, Where);
  if (Json.contains("keys")) {
    const nlohmann::json& Keys = Json.at("keys");
    if (!Keys.is_array()) throw UsageError(Where + ": \"keys\" must be a list");
    for (size_t I = 0; I < Keys.size(); ++I)
      Desc.Keys.push_back(KeyFromJson(Keys[I], "key " + std::to_string(I)));
  }
  if (Json.contains("collating_sequence")) CollatingFromJson(Json.at("collating_sequence"), Desc);
  if (Json.contains("fields")) {
    const nlohmann::json& Fields = Json.at("fields");
    if (!Fields.is_array()) throw UsageError(Where + ": \"fields\" must be a list");
    for (const nlohmann::json& F : Fields) Desc.Fields.push_back(FieldFromJson(F));
    CheckFields(Desc.Fields);
  }
  return Desc;
}

FileDesc ReadDescFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw DataError("cannot read the description " + Path);
  nlohmann::json Json;
  try {
    Json = nlohmann::json::parse(In);
  } catch (const nlohmann::json::parse_error& Err) {
    throw UsageError("the description " + Path + " is not valid JSON: " + Err.what());
  }
  try {
    return DescFromJson(Json);
  } catch (const UsageError& Err) {
    throw UsageError(Path + ": " + Err.what());
  }
}

nlohmann::ordered_json DescToJson(const FileDesc& Desc) {
  nlohmann::ordered_json Json = {{"record_length", Desc.RecordLength},
                                 {"page_size", Desc.PageSize},
                                 {"file_flags", Desc.FileFlags},
                                 {"preallocate", Desc.PreAllocate}};
  nlohmann::ordered_json Keys = nlohmann::ordered_json::array();
  for (const KeyDesc& Key : Desc.Keys) {
    nlohmann::ordered_json Segments = nlohmann::ordered_json::array();
    for (const KeySegment& S : Key) {
      nlohmann::ordered_json Seg = {{"position", S.Position}, {"length", S.Length}};
      Seg["flags"] = KeyFlagNames(S.Flags & ~(KeyFlagSegmented | KeyFlagExtended));
      if (S.Flags & KeyFlagExtended) {
        std::string Name = KeyTypeName(S.Type);
        Seg["type"] = Name.empty() ? nlohmann::ordered_json(S.Type) : nlohmann::ordered_json(Name);
      }
      if (S.Null || (S.Flags & (KeyFlagNull | KeyFlagManual))) Seg["null"] = S.Null;
      Segments.push_back(Seg);
    }
    Keys.push_back({{"segments", Segments}});
  }
  Json["keys"] = Keys;
  if (!Desc.Collating.empty()) Json["collating_sequence"] = {{"hex", HexOf(Desc.Collating)}};
  if (!Desc.CollatingFile.empty()) Json["collating_sequence"] = {{"file", Desc.CollatingFile}};
  if (!Desc.Fields.empty()) {
    nlohmann::ordered_json Fields = nlohmann::ordered_json::array();
    for (const Field& F : Desc.Fields) Fields.push_back(nlohmann::ordered_json(FieldToJson(F)));
    Json["fields"] = Fields;
  }
  return Json;
}

// ---- Checks ---------------------------------------------------------------------------

int DefaultPageSize(int RecordLength) {
  for (int Size = 1024; Size < 4096; Size += 512)
    if (RecordLength + 8 <= Size) return Size;
  return 4096;
}

void CheckDesc(FileDesc& Desc) {
  if (Desc.RecordLength < 0) throw UsageError("the description has no \"record_length\"");
  if (Desc.Keys.empty()) throw UsageError("a record file needs at least one key");
  if (Desc.PageSize == 0) Desc.PageSize = DefaultPageSize(Desc.RecordLength);
  size_t Segments = 0;
  bool Alternate = false;
  for (const KeyDesc& Key : Desc.Keys)
    for (const KeySegment& S : Key) {
      ++Segments;
      Alternate = Alternate || (S.Flags & KeyFlagAlternate);
    }
  bool HasSequence = !Desc.Collating.empty() || !Desc.CollatingFile.empty();
  if (Alternate && !HasSequence)
    throw UsageError("a key uses an alternate collating sequence (flag 32), but none is given");
  if (!Alternate && HasSequence)
    throw UsageError("a collating sequence is given, but no key uses it (flag 32)");
  size_t Total = FileSpecLen + Segments * KeySpecLen + (HasSequence ? CollatingLen : 0);
  if (Total > SpecLimit)
    throw UsageError("the specification takes " + std::to_string(Total) +
                     " bytes; Create takes at most 768 (16 for the file, 16 per key segment, "
                     "265 for a collating sequence)");
}

// ---- Stat ------------------------------------------------------------------------------

bool DescFromStat(std::span<const uint8_t> Data, FileDesc& Desc, std::string& Error) {
  Desc = FileDesc();
  if (Data.size() < FileSpecLen) {
    Error =
        "Stat returned " + std::to_string(Data.size()) + " bytes, less than a file specification";
    return false;
  }
  Desc.RecordLength = Word(Data, 0);
  Desc.PageSize = Word(Data, 2);
  int KeyCount = Word(Data, 4);
  Desc.Records = Long(Data, 6);
  Desc.FileFlags = Word(Data, 10);
  Desc.PreAllocate = Word(Data, 14);
  size_t At = FileSpecLen;
  bool Alternate = false;
  for (int K = 0; K < KeyCount; ++K) {
    KeyDesc Key;
    do {
      if (At + KeySpecLen > Data.size()) {
        Error = "Stat's data ends inside the specification of key " + std::to_string(K);
        return false;
      }
      KeySegment S;
      S.Position = Word(Data, At);
      S.Length = Word(Data, At + 2);
      S.Flags = Word(Data, At + 4);
      S.Distinct = Long(Data, At + 6);
      S.Type = Data[At + 10];
      S.Null = Data[At + 11];
      Alternate = Alternate || (S.Flags & KeyFlagAlternate);
      Key.push_back(S);
      At += KeySpecLen;
    } while (Key.back().Flags & KeyFlagSegmented);
    Desc.Keys.push_back(Key);
  }
  if (Alternate && At + CollatingLen <= Data.size())
    Desc.Collating.assign(reinterpret_cast<const char*>(Data.data() + At), CollatingLen);
  return true;
}

std::string DescInWords(const FileDesc& Desc) {
  std::ostringstream Out;
  Out << "record length:   " << Desc.RecordLength
      << (Desc.FileFlags & FileFlagVariable ? " (at least; records are variable-length)" : "")
      << "\npage size:       " << Desc.PageSize << "\nfile flags:      " << Desc.FileFlags << ": "
      << FileFlagsInWords(Desc.FileFlags) << "\npreallocated:    " << Desc.PreAllocate
      << " pages\nrecords:         " << Desc.Records << "\nkeys:            " << Desc.Keys.size()
      << "\n";
  if (!Desc.Extension.empty()) Out << "extension file:  " << Desc.Extension << "\n";
  for (size_t K = 0; K < Desc.Keys.size(); ++K) {
    const KeyDesc& Key = Desc.Keys[K];
    Out << "key " << K << ": " << Key.size() << (Key.size() == 1 ? " segment" : " segments") << ", "
        << KeyLength(Key) << " bytes, " << Key.front().Distinct << " distinct values\n";
    for (size_t I = 0; I < Key.size(); ++I)
      Out << "  segment " << I << ": " << SegmentInWords(Key[I]) << "\n";
  }
  if (!Desc.Collating.empty()) {
    std::string Name = Desc.Collating.substr(1, 8);
    Out << "collating sequence: \"" << Name.substr(0, Name.find_last_not_of(' ') + 1) << "\"\n";
  }
  return Out.str();
}

std::string KeyValueOf(std::string_view Record, const KeyDesc& Key) {
  std::string Value;
  for (const KeySegment& S : Key) {
    size_t Start = static_cast<size_t>(S.Position - 1);
    size_t Len = static_cast<size_t>(S.Length);
    if (S.Position < 1 || Start + Len > Record.size()) return {};
    Value.append(Record.substr(Start, Len));
  }
  return Value;
}

int KeyLength(const KeyDesc& Key) {
  int Len = 0;
  for (const KeySegment& S : Key) Len += S.Length;
  return Len;
}
