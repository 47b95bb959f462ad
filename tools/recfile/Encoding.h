// Text in records and text in CSV and JSON: records hold their text in a code page
// (UTF-8, or a DOS one: cp437, cp850, or Latin-1); CSV and JSON text is UTF-8. The
// conversion goes through iconv; a byte or character that has no counterpart is
// reported, never replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace recfile {

enum class Encoding { Utf8, Cp437, Cp850, Latin1 };

// "utf-8", "cp437", "cp850", "latin1" (and their usual other spellings, in any case).
std::optional<Encoding> EncodingFromName(std::string_view Name);
const char* EncodingName(Encoding Enc);
// The names --encoding takes, for help and errors.
extern const char* const EncodingNames;

// Record bytes in Enc to UTF-8 (DataError when iconv lacks the code page). False, with what does
// not convert in Why, when a byte (or, for UTF-8, a sequence) has no character.
bool ToUtf8(std::string_view Bytes, Encoding Enc, std::string& Out, std::string& Why);

// UTF-8 text to record bytes in Enc. False, with Why, when the text is not UTF-8 or a
// character has no byte in Enc.
bool FromUtf8(std::string_view Text, Encoding Enc, std::string& Out, std::string& Why);

}  // namespace recfile
