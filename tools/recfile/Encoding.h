// Text in records and text in CSV and JSON: records hold their text in a code page
// (UTF-8, or a DOS one: cp437, cp850, or Latin-1); CSV and JSON text is UTF-8. The
// conversion goes through iconv; a byte or character that has no counterpart is
// reported, never replaced. Without a code page, text is ASCII, the bytes that every
// one of them shares: a dump and a load that are not told the code page never guess
// it, so they never change a byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace recfile {

enum class Encoding { Ascii, Utf8, Cp437, Cp850, Latin1 };

// "ascii", "utf-8", "cp437", "cp850", "latin1" (and their usual other spellings, in any
// case).
std::optional<Encoding> EncodingFromName(std::string_view Name);
const char* EncodingName(Encoding Enc);
// The code pages --encoding names, for help and errors.
extern const char* const EncodingNames;

// The rule for text without --encoding, for the help and the first of a run's messages
// about text that does not convert.
extern const char* const EncodingRule;

// The line that comes before the first record a run refuses or leaves out for its text:
// what to give.
std::string EncodingAdvice(Encoding Enc);

// Record bytes in Enc to UTF-8 (DataError when iconv lacks the code page). False, with what does
// not convert in Why, when a byte (or, for UTF-8, a sequence) has no character.
bool ToUtf8(std::string_view Bytes, Encoding Enc, std::string& Out, std::string& Why);

// UTF-8 text to record bytes in Enc. False, with Why, when the text is not UTF-8 or a
// character has no byte in Enc.
bool FromUtf8(std::string_view Text, Encoding Enc, std::string& Out, std::string& Why);

}  // namespace recfile
