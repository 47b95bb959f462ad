// Descriptions from Stat's answer, and in words.
#include <sstream>

#include "tools/recfile/FileDesc.h"
#include "tools/recfile/KeyWords.h"

namespace recfile {

namespace {

// Low byte first: 0x34, 0x12 gives 0x1234. Neither this nor Long checks bounds, so callers must
// have checked the size.
int Word(std::span<const uint8_t> D, size_t At) { return D[At] | D[At + 1] << 8; }

// The bytes are widened to unsigned before the shift, because a top byte of 0x80 or more shifted
// by 24 does not fit a signed int.
uint32_t Long(std::span<const uint8_t> D, size_t At) {
  return static_cast<uint32_t>(D[At]) | static_cast<uint32_t>(D[At + 1]) << 8 |
         static_cast<uint32_t>(D[At + 2]) << 16 | static_cast<uint32_t>(D[At + 3]) << 24;
}

std::string SegmentInWords(const KeySegment& S) {
  std::ostringstream Out;
  // The end is inclusive: position 4 and length 3 print as bytes 4 to 6.
  Out << "bytes " << S.Position << " to " << (S.Position + S.Length - 1) << " (" << S.Length
      << (S.Length == 1 ? " byte" : " bytes") << "), ";
  if (S.Flags & KfExtendedType) {
    Out << KeyTypeInWords(S.Type);
  } else {
    Out << (S.Flags & KfBinary ? "unsigned binary" : "string");
  }
  Out << "; flags " << S.Flags << ": " << KeyFlagsInWords(S.Flags);
  if (S.Flags & (KfNullAll | KfNullAny)) Out << "; null value " << S.Null;
  return Out.str();
}

}  // namespace

// Reads the fixed file specification, then the key specifications packed behind it, then the
// collating table if a segment calls for one. On false, Desc may be partly filled and must not be
// used.
bool DescFromStat(std::span<const uint8_t> Data, FileDesc& Desc, std::string& Error) {
  Desc = FileDesc();
  if (Data.size() < static_cast<size_t>(FileSpecLen)) {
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
  size_t At = static_cast<size_t>(FileSpecLen);
  bool Alternate = false;
  // KeyCount counts keys, not specifications: a segment with the segmented bit set is followed by
  // another of the same key. Two keys, the first with two segments, take three specifications.
  for (int K = 0; K < KeyCount; ++K) {
    KeyDesc Key;
    do {
      // Checked before each segment, so neither a large key count nor a segmented bit on the last
      // specification can read past the data.
      if (At + static_cast<size_t>(KeySpecLen) > Data.size()) {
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
      Alternate = Alternate || (S.Flags & KfCollation);
      Key.push_back(S);
      At += static_cast<size_t>(KeySpecLen);
    } while (Key.back().Flags & KfSegmented);
    Desc.Keys.push_back(Key);
  }
  // The table starts where the last key specification ended. If the data is too short to hold it,
  // Collating stays empty and the call still succeeds.
  if (Alternate && At + static_cast<size_t>(CollatingLen) <= Data.size())
    Desc.Collating.assign(reinterpret_cast<const char*>(Data.data() + At), CollatingLen);
  return true;
}

std::string DescInWords(const FileDesc& Desc) {
  std::ostringstream Out;
  Out << "record length:   " << Desc.RecordLength
      << (Desc.FileFlags & FfVariable ? " (at least; records are variable-length)" : "")
      << "\npage size:       " << Desc.PageSize << "\nfile flags:      " << Desc.FileFlags << ": "
      << FileFlagsInWords(Desc.FileFlags) << "\npreallocated:    " << Desc.PreAllocate
      << " pages\nrecords:         " << Desc.Records << "\nkeys:            " << Desc.Keys.size()
      << "\n";
  if (!Desc.Extension.empty()) Out << "extension file:  " << Desc.Extension << "\n";
  for (size_t K = 0; K < Desc.Keys.size(); ++K) {
    const KeyDesc& Key = Desc.Keys[K];
    // The distinct count is taken from the first segment to stand for the whole key, so each key
    // must have at least one segment.
    Out << "key " << K << ": " << Key.size() << (Key.size() == 1 ? " segment" : " segments") << ", "
        << KeyLength(Key) << " bytes, " << Key.front().Distinct << " distinct values\n";
    for (size_t I = 0; I < Key.size(); ++I)
      Out << "  segment " << I << ": " << SegmentInWords(Key[I]) << "\n";
  }
  if (!Desc.Collating.empty()) {
    // The name sits in bytes 1 to 8 of the table, padded with blanks. For a name of blanks alone,
    // find_last_not_of gives npos, and adding 1 wraps to 0: an empty name.
    std::string Name = Desc.Collating.substr(1, 8);
    Out << "collating sequence: \"" << Name.substr(0, Name.find_last_not_of(' ') + 1) << "\"\n";
  }
  return Out.str();
}

}  // namespace recfile
