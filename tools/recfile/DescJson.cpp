// Descriptions as JSON: read with every member checked, and written back.
#include <cerrno>
#include <cstring>
#include <fstream>

#include "tools/recfile/FileDesc.h"
#include "tools/recfile/JsonWords.h"
#include "tools/recfile/KeyWords.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

// Compares each member name of Obj with Known and throws on the first one outside it, so a
// misspelled optional member is refused instead of silently falling back to its default. Obj must
// be an object, since key() throws on an iterator over anything else; the callers test is_object
// first.
void OnlyMembers(const nlohmann::json& Obj, std::initializer_list<const char*> Known,
                 const std::string& Where) {
  for (auto It = Obj.begin(); It != Obj.end(); ++It) {
    bool Ok = false;
    for (const char* Name : Known) Ok = Ok || It.key() == Name;
    if (!Ok) throw UsageError(Where + ": unknown member \"" + It.key() + "\"");
  }
}

// An absent member returns Default before the range check, so Default may lie outside Low to High,
// as the -1 for "record_length" does. A member present as null, a string or 2.0 is refused, not
// defaulted. Bounds must fit an int, because the value is narrowed after CheckRange.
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
  // The 0 passed as default is never returned, as the member is known to be present.
  return JsonInt(Obj, Member, Low, High, 0, Where);
}

// Key flags as a number or as a list of names.
int JsonKeyFlags(const nlohmann::json& Seg, const std::string& Where) {
  if (!Seg.contains("flags")) return 0;
  const nlohmann::json& V = Seg.at("flags");
  if (V.is_number_integer()) return JsonInt(Seg, "flags", 0, 65535, 0, Where);
  if (!V.is_array()) throw UsageError(Where + ": \"flags\" must be a number or a list of names");
  // The bits of the named flags are ORed together, so a repeated name changes nothing and an empty
  // list gives 0.
  int Flags = 0;
  for (const nlohmann::json& Name : V) {
    std::optional<int> Bit;
    // An element that is not a string leaves Bit empty and so gets the same error as an unknown
    // name; dump() shows it as JSON, whatever its type.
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
  // "distinct" is accepted in a segment, but its value is not read.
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
    // JsonInt has already held a number to 0 to 255, so the range test below matters only for a
    // type given as text.
    if (T.is_number_integer()) Type = JsonInt(Seg, "type", 0, 255, 0, Where);
    if (!Type || *Type < 0 || *Type > 255)
      throw UsageError(Where + ": unknown key type " + T.dump());
    S.Type = *Type;
    // Giving a type sets the extended flag even when "flags" does not name it. DescToJson relies
    // on this: it leaves that flag out of the names and writes "type" instead.
    S.Flags |= KfExtendedType;
  }
  return S;
}

// A key is a list of segments, an object with "segments", or one segment object.
KeyDesc KeyFromJson(const nlohmann::json& Key, const std::string& Where) {
  // Stays null when Key is itself one segment. A value that is neither list nor object also ends
  // up there, and SegmentFromJson refuses it.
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
  // Both [] and {"segments": []} get this far. Other code calls Key.front() without a test, so an
  // empty key must not leave here.
  if (Out.empty()) throw UsageError(Where + ": a key needs at least one segment");
  // The structure says which segments join: 16 on all but the last.
  for (size_t I = 0; I < Out.size(); ++I) {
    // Clearing first overrides whatever a numeric "flags" said: a lone segment given 17 becomes 1,
    // while two segments given 1 and 1 become 17 and 1.
    Out[I].Flags &= ~KfSegmented;
    if (I + 1 < Out.size()) Out[I].Flags |= KfSegmented;
  }
  return Out;
}

int JsonFileFlags(const nlohmann::json& Json) {
  if (!Json.contains("file_flags")) return 0;
  const nlohmann::json& V = Json.at("file_flags");
  if (V.is_array()) {
    int Flags = 0;
    for (const nlohmann::json& Name : V) {
      // An element that is not a string compares unequal to the name, so it is refused here too.
      if (Name != "variable") throw UsageError("unknown file flag " + Name.dump() + " (variable)");
      Flags |= FfVariable;
    }
    return Flags;
  }
  // A string or other non-integer value also arrives here, and JsonInt refuses it.
  return JsonInt(Json, "file_flags", 0, 65535, 0, "description");
}

// Fills either Desc.CollatingFile or Desc.Collating. A named file is only recorded here, not
// opened.
void CollatingFromJson(const nlohmann::json& V, FileDesc& Desc) {
  const std::string Where = "description: \"collating_sequence\"";
  if (!V.is_object()) throw UsageError(Where + " must be an object with \"file\" or \"hex\"");
  OnlyMembers(V, {"file", "hex"}, Where);
  // Equality catches both wrong cases: the two members together, and neither of them.
  if (V.contains("file") == V.contains("hex"))
    throw UsageError(Where + " takes one of \"file\" and \"hex\"");
  if (V.contains("file")) {
    if (!V.at("file").is_string()) throw UsageError(Where + ": \"file\" must be a string");
    Desc.CollatingFile = V.at("file").get<std::string>();
    return;
  }
  // The order of the tests matters: get would throw a JSON type error on a non-string, and the
  // size means something only once BytesOfHex has filled Desc.Collating.
  if (!V.at("hex").is_string() || !BytesOfHex(V.at("hex").get<std::string>(), Desc.Collating) ||
      Desc.Collating.size() != static_cast<size_t>(CollatingLen))
    throw UsageError(Where + ": \"hex\" must hold 265 bytes as 530 hex digits");
}

}  // namespace

// Throws UsageError at the first fault, naming the place within the description but not the file;
// ReadDescFile puts the path in front.
FileDesc DescFromJson(const nlohmann::json& Json) {
  const std::string Where = "description";
  if (!Json.is_object()) throw UsageError("a description must be a JSON object");
  // "records" and "extension" are allowed but not read below.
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
    // Runs once the list is complete, so it sees all the fields together.
    CheckFields(Desc.Fields);
  }
  return Desc;
}

// A file that cannot be opened is a DataError; one whose content is wrong is a UsageError.
FileDesc ReadDescFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw DataError(Path + ": cannot read the description: " + std::strerror(errno));
  nlohmann::json Json;
  try {
    // Bad syntax raises parse_error, while a well-formed number too large for a double, such as
    // 1e999, raises out_of_range; hence two handlers.
    Json = nlohmann::json::parse(In);
  } catch (const nlohmann::json::parse_error& Err) {
    throw UsageError(Path + ": " + JsonErrorInWords(Err, false) +
                     "; a description is one JSON object, see recfile(1)");
  } catch (const nlohmann::json::out_of_range& Err) {
    throw UsageError(Path + ": " + JsonRangeInWords(Err));
  }
  try {
    return DescFromJson(Json);
  } catch (const UsageError& Err) {
    throw UsageError(Path + ": " + Err.what());
  }
}

// Uses ordered_json so that members come out in the order they are added here, not sorted by name.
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
      // These two flags are left out because the reader derives them again, one from a segment's
      // place in the list and the other from the presence of "type".
      Seg["flags"] = KeyFlagNames(S.Flags & ~(KfSegmented | KfExtendedType));
      if (S.Flags & KfExtendedType) {
        std::string Name = KeyTypeName(S.Type);
        // A type without a name is written as its number, which SegmentFromJson also accepts.
        Seg["type"] = Name.empty() ? nlohmann::ordered_json(S.Type) : nlohmann::ordered_json(Name);
      }
      // A null value of 0 is written only when a null flag makes it count; otherwise leaving it
      // out reads back as 0 anyway.
      if (S.Null || (S.Flags & (KfNullAll | KfNullAny))) Seg["null"] = S.Null;
      Segments.push_back(Seg);
    }
    Keys.push_back({{"segments", Segments}});
  }
  Json["keys"] = Keys;
  if (!Desc.Collating.empty()) Json["collating_sequence"] = {{"hex", HexOf(Desc.Collating)}};
  // Must follow the hex line: when both are set the file replaces the bytes, as CollatingFromJson
  // refuses an object holding both.
  if (!Desc.CollatingFile.empty()) Json["collating_sequence"] = {{"file", Desc.CollatingFile}};
  if (!Desc.Fields.empty()) {
    nlohmann::ordered_json Fields = nlohmann::ordered_json::array();
    for (const Field& F : Desc.Fields) Fields.push_back(nlohmann::ordered_json(FieldToJson(F)));
    Json["fields"] = Fields;
  }
  return Json;
}

}  // namespace recfile
