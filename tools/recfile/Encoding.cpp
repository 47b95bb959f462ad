#include "tools/recfile/Encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "dos/DosPath.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

const char* const EncodingNames = "utf-8, cp437, cp850 or latin1";

const char* const EncodingRule =
    "without --encoding, text fields hold ASCII alone; give --encoding with the code page "
    "of the records' text (utf-8, cp437, cp850 or latin1) for any other";

namespace {

struct Named {
  const char* Name;
  Encoding Enc;
};

constexpr Named Names[] = {
    {"ASCII", Encoding::Ascii},    {"US-ASCII", Encoding::Ascii},   {"UTF-8", Encoding::Utf8},
    {"UTF8", Encoding::Utf8},      {"CP437", Encoding::Cp437},      {"IBM437", Encoding::Cp437},
    {"CP850", Encoding::Cp850},    {"IBM850", Encoding::Cp850},     {"LATIN1", Encoding::Latin1},
    {"LATIN-1", Encoding::Latin1}, {"ISO-8859-1", Encoding::Latin1}};

// iconv's names for them.
const char* IconvName(Encoding Enc) {
  switch (Enc) {
    case Encoding::Ascii:
      return "ASCII";
    case Encoding::Utf8:
      return "UTF-8";
    case Encoding::Cp437:
      return "IBM437";
    case Encoding::Cp850:
      return "IBM850";
    case Encoding::Latin1:
      return "ISO-8859-1";
  }
  return "UTF-8";
}

// One conversion descriptor per direction and code page, opened when first needed and
// closed at the program's end.
struct DescriptorCache {
  // The bool in the key is the direction: true from the code page to UTF-8, false from UTF-8 to
  // the code page.
  std::map<std::pair<Encoding, bool>, iconv_t> Open;
  ~DescriptorCache() {
    for (auto& Entry : Open)
      if (Entry.second != reinterpret_cast<iconv_t>(-1)) iconv_close(Entry.second);
  }
} Descriptors;

iconv_t Descriptor(Encoding Enc, bool ToUnicode) {
  // The -1 placeholder is what iconv_open returns on failure, so an entry that did not open is
  // recognised here and skipped by the destructor.
  auto [It, New] = Descriptors.Open.try_emplace({Enc, ToUnicode}, reinterpret_cast<iconv_t>(-1));
  if (New)
    It->second =
        ToUnicode ? iconv_open("UTF-8", IconvName(Enc)) : iconv_open(IconvName(Enc), "UTF-8");
  if (It->second == reinterpret_cast<iconv_t>(-1))
    throw DataError(std::string("this system's iconv cannot convert between UTF-8 and ") +
                    IconvName(Enc) + ": " + std::strerror(errno) +
                    "; install the C library's code page modules (gconv)");
  return It->second;
}

std::string Hex2(unsigned char C) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "0x%02X", C);
  return Buf;
}

// The UTF-8 character that starts at At, and its code point, for messages.
std::string CharacterAt(std::string_view Text, size_t At) {
  unsigned char C = static_cast<unsigned char>(Text[At]);
  // The lead byte gives the length, and the mask then drops its length bits. For C3 A9, Len is 2,
  // C3 & 1F is 3, and 3 << 6 | 29 hex gives U+00E9.
  size_t Len = C >= 0xF0 ? 4 : C >= 0xE0 ? 3 : C >= 0xC0 ? 2 : 1;
  Len = std::min(Len, Text.size() - At);
  uint32_t Code = Len == 1 ? C : (C & (0x7F >> Len));
  for (size_t I = 1; I < Len; ++I)
    Code = Code << 6 | (static_cast<unsigned char>(Text[At + I]) & 0x3F);
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "U+%04X", Code);
  return std::string(Buf) + " (" + std::string(Text.substr(At, Len)) + ")";
}

// Converts In through Cd; false with the offset of what does not convert.
bool Convert(iconv_t Cd, std::string_view In, std::string& Out, size_t& BadAt, bool& Incomplete) {
  Out.clear();
  // Puts the descriptor back in its initial state, since it is reused and an earlier conversion
  // may have stopped midway.
  iconv(Cd, nullptr, nullptr, nullptr, nullptr);
  char* Src = const_cast<char*>(In.data());
  size_t Left = In.size();
  char Buf[1024];
  // Each pass fills Buf at most once; iconv moves Src and Left on, so E2BIG only means another
  // pass is due. Empty input skips the loop and succeeds with an empty Out.
  while (Left > 0) {
    char* Dst = Buf;
    size_t Room = sizeof Buf;
    size_t Rc = iconv(Cd, &Src, &Left, &Dst, &Room);
    // Appended before the error check, so a full buffer's output is not lost; after a failure Out
    // holds the part that did convert.
    Out.append(Buf, static_cast<size_t>(Dst - Buf));
    if (Rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // iconv leaves Src at the start of the sequence it refused. EINVAL means the input ended
      // inside a sequence, other errors that the sequence is invalid.
      BadAt = static_cast<size_t>(Src - In.data());
      Incomplete = errno == EINVAL;
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Encoding> EncodingFromName(std::string_view Name) {
  std::string Upper = dos::DosUpper(Name);
  for (const Named& N : Names)
    if (Upper == N.Name) return N.Enc;
  return std::nullopt;
}

const char* EncodingName(Encoding Enc) {
  switch (Enc) {
    case Encoding::Ascii:
      return "ascii";
    case Encoding::Utf8:
      return "utf-8";
    case Encoding::Cp437:
      return "cp437";
    case Encoding::Cp850:
      return "cp850";
    case Encoding::Latin1:
      return "latin1";
  }
  return "utf-8";
}

bool ToUtf8(std::string_view Bytes, Encoding Enc, std::string& Out, std::string& Why) {
  size_t BadAt = 0;
  bool Incomplete = false;
  if (Convert(Descriptor(Enc, true), Bytes, Out, BadAt, Incomplete)) return true;
  Why = "byte " + Hex2(static_cast<unsigned char>(Bytes[BadAt])) + " at offset " +
        std::to_string(BadAt) +
        (Enc == Encoding::Utf8    ? std::string(" is not UTF-8")
         : Enc == Encoding::Ascii ? std::string(" is not ASCII")
                                  : std::string(" is no character in ") + EncodingName(Enc)) +
        (Incomplete ? " (a sequence cut short)" : "");
  return false;
}

bool FromUtf8(std::string_view Text, Encoding Enc, std::string& Out, std::string& Why) {
  size_t BadAt = 0;
  bool Incomplete = false;
  if (Enc != Encoding::Utf8) {
    // Invalid UTF-8 first, so that the message says which of the two it is.
    std::string Check;
    if (!Convert(Descriptor(Encoding::Utf8, true), Text, Check, BadAt, Incomplete)) {
      Why = "byte " + Hex2(static_cast<unsigned char>(Text[BadAt])) + " at offset " +
            std::to_string(BadAt) + " is not UTF-8";
      return false;
    }
  }
  if (Convert(Descriptor(Enc, false), Text, Out, BadAt, Incomplete)) return true;
  if (Enc == Encoding::Utf8)
    Why = "byte " + Hex2(static_cast<unsigned char>(Text[BadAt])) + " at offset " +
          std::to_string(BadAt) + " is not UTF-8";
  else if (Enc == Encoding::Ascii)
    Why = "the character " + CharacterAt(Text, BadAt) + " is not ASCII";
  else
    Why = "the character " + CharacterAt(Text, BadAt) + " has no byte in " + EncodingName(Enc);
  return false;
}

std::string EncodingAdvice(Encoding Enc) {
  if (Enc == Encoding::Ascii) return EncodingRule;
  return std::string("text that does not convert between ") + EncodingName(Enc) +
         " and UTF-8 is never changed; give --encoding with the code page of the records' "
         "text (" +
         EncodingNames + ")";
}

}  // namespace recfile
