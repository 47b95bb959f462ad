// A JSON parser's complaint in plain words, with the line and column where it is.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace recfile {

// ", column 5: this is not valid JSON: ..." for one line of JSON lines (OneLine), or
// "line 3, column 5: ..." for a whole file.
std::string JsonErrorInWords(const nlohmann::json::parse_error& Err, bool OneLine);

// "a number too large to read (number overflow parsing '1E99999')": valid JSON that the
// parser cannot hold.
std::string JsonRangeInWords(const nlohmann::json::out_of_range& Err);

}  // namespace recfile
