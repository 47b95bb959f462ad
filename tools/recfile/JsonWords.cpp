/*
 * Turns nlohmann parser exceptions into short messages by picking the position and the reason out
 * of the exception's text, so both functions depend on how the library words it.
 */
#include "tools/recfile/JsonWords.h"

#include <regex>

namespace recfile {

std::string JsonErrorInWords(const nlohmann::json::parse_error& Err, bool OneLine) {
  // The parser says "[json.exception.parse_error.101] parse error at line 1, column 5:
  // syntax error while parsing value - invalid literal; last read: 'tru,'".
  std::string Text = Err.what();
  std::smatch M;
  std::string Line, Column, What;
  if (std::regex_search(Text, M, std::regex("line ([0-9]+), column ([0-9]+)"))) {
    Line = M[1];
    Column = M[2];
  }
  size_t Dash = Text.find(" - ");
  // Without a dash the reason is what follows the first colon; without a colon either, npos + 1
  // wraps to 0 and the whole text is kept.
  What = Dash == std::string::npos ? Text.substr(Text.find(':') + 1) : Text.substr(Dash + 3);
  while (!What.empty() && What.front() == ' ') What.erase(0, 1);
  std::string Where = OneLine ? std::string() : "line " + (Line.empty() ? "?" : Line);
  if (!Column.empty()) Where += (Where.empty() ? "" : ", ") + std::string("column ") + Column;
  return (OneLine ? ", " : "") + Where + ": this is not valid JSON (" + What + ")";
}

std::string JsonRangeInWords(const nlohmann::json::out_of_range& Err) {
  std::string Text = Err.what();
  size_t Tag = Text.find("] ");
  // Adding 2 steps over the bracket and blank that end the exception's tag.
  return "a number too large to read (" + (Tag == std::string::npos ? Text : Text.substr(Tag + 2)) +
         ")";
}

}  // namespace recfile
