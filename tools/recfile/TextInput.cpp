/*
 * Turns CSV rows or JSON lines into records through a field layout. Both readers collect the
 * values as optional text in layout order and hand them to BuildRecord, so column or key order in
 * the input does not matter once names are matched. ReadTextRecord picks the reader and clears the
 * last error; the place in the file lives in TextInput between calls. RewindTextInput resets that
 * place for a second pass and keeps the layout and settings.
 */
#include "tools/recfile/TextInput.h"

#include <nlohmann/json.hpp>

#include "tools/recfile/JsonWords.h"
#include "tools/recfile/Layout.h"

namespace recfile {

namespace {

std::string LineText(uint64_t Line) { return "line " + std::to_string(Line); }

// The columns of the header: each must name a field of the layout, once.
bool MapHeader(TextInput& T, const std::vector<std::string>& Names) {
  // Emptied first, because after RewindTextInput the header is read again and its columns would be
  // added to the old ones.
  T.Columns.clear();
  std::vector<bool> Seen(T.Fields.size(), false);
  for (const std::string& Name : Names) {
    int Found = -1;
    for (size_t I = 0; I < T.Fields.size(); ++I)
      if (T.Fields[I].Name == Name) Found = static_cast<int>(I);
    if (Found < 0) {
      std::string Known;
      for (const Field& F : T.Fields) Known += (Known.empty() ? "" : ", ") + F.Name;
      T.Error = "line 1: the column \"" + Name + "\" is no field of the layout (" + Known +
                "); give the layout with --fields or --desc, or leave the column out";
      return false;
    }
    if (Seen[static_cast<size_t>(Found)]) {
      T.Error = "line 1: the column \"" + Name + "\" comes twice";
      return false;
    }
    // Marks the field as taken: in the header "id,name,id" the third column is refused.
    Seen[static_cast<size_t>(Found)] = true;
    T.Columns.push_back(Found);
  }
  return true;
}

TextStatus ReadCsv(TextInput& T, std::string& Record) {
  std::vector<std::string> Row;
  if (!T.Started) {
    T.Started = true;
    if (T.Header) {
      bool Got = ReadCsvRow(T.In, Row, T.Csv, T.Error);
      T.Offset = T.Csv.Offset;
      // An empty Error is what tells the end of the input from broken CSV, which relies on
      // ReadTextRecord having cleared it.
      if (!Got) return T.Error.empty() ? TextStatus::End : TextStatus::Malformed;
      if (!MapHeader(T, Row)) return TextStatus::Malformed;
    } else {
      // Without a header, column 0 is field 0 and so on, so each row must have as many values as
      // the layout has fields.
      T.Columns.clear();
      for (size_t I = 0; I < T.Fields.size(); ++I) T.Columns.push_back(static_cast<int>(I));
    }
  }
  // Lines with nothing on them are no records.
  do {
    bool Got = ReadCsvRow(T.In, Row, T.Csv, T.Error);
    T.Offset = T.Csv.Offset;
    // Messages name the line the row started on.
    T.Line = T.Csv.RowLine;
    if (!Got) return T.Error.empty() ? TextStatus::End : TextStatus::Malformed;
  } while (Row.size() == 1 && Row[0].empty());
  // The row has been read in full, so it is only refused and the next call goes on with the row
  // after it.
  if (Row.size() != T.Columns.size()) {
    T.Error = LineText(T.Line) + ": " + std::to_string(Row.size()) + " values, but " +
              std::to_string(T.Columns.size()) + " columns";
    return TextStatus::Refused;
  }
  // Fields without a column stay unset. With the layout a, b and the header "b,a", Columns is {1,
  // 0} and the first value of a row goes to Values[1].
  std::vector<std::optional<std::string>> Values(T.Fields.size());
  for (size_t C = 0; C < Row.size(); ++C)
    Values[static_cast<size_t>(T.Columns[C])] = std::move(Row[C]);
  if (!BuildRecord(T.Fields, Values, T.RecordLength, T.Enc, Record, T.Error, T.TextFault)) {
    T.Error = LineText(T.Line) + ", " + T.Error;
    return TextStatus::Refused;
  }
  return TextStatus::Record;
}

// A JSON value as the text form of its field.
bool ValueText(const nlohmann::json& V, std::optional<std::string>& Text) {
  // Null leaves the field unset, just as if its key were absent.
  if (V.is_null()) {
    Text.reset();
    return true;
  }
  if (V.is_string()) {
    Text = V.get<std::string>();
    return true;
  }
  if (V.is_boolean()) {
    Text = V.get<bool>() ? "true" : "false";
    return true;
  }
  if (V.is_number()) {
    // This is the parsed number written out again, not the input's own characters: 1.50 becomes
    // "1.5".
    Text = V.dump();
    return true;
  }
  // Arrays and nested objects have no text form for a field.
  return false;
}

TextStatus ReadJson(TextInput& T, std::string& Record) {
  std::string Line;
  int C = 0;
  do {
    Line.clear();
    T.Line = T.NextLine;
    while ((C = std::getc(T.In)) != EOF && C != '\n') Line.push_back(static_cast<char>(C));
    // Counted before the CR is dropped, so "ab" with CR LF adds 4 bytes.
    T.Offset += Line.size() + (C == '\n' ? 1 : 0);
    if (C == '\n') ++T.NextLine;
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  } while (Line.find_first_not_of(" \t") == std::string::npos && C != EOF);
  // A last line without a line feed still makes a record; the end is reported once only blanks or
  // nothing remain.
  if (Line.find_first_not_of(" \t") == std::string::npos) return TextStatus::End;
  nlohmann::json Object;
  try {
    Object = nlohmann::json::parse(Line);
  } catch (const nlohmann::json::parse_error& Err) {
    T.Error = LineText(T.Line) + JsonErrorInWords(Err, true);
    // Text that does not parse ends the reading, while a number out of range, caught below, costs
    // only this record.
    return TextStatus::Malformed;
  } catch (const nlohmann::json::out_of_range& Err) {
    T.Error = LineText(T.Line) + ": " + JsonRangeInWords(Err);
    return TextStatus::Refused;
  }
  if (!Object.is_object()) {
    T.Error = LineText(T.Line) + ": a record is one JSON object a line, {\"field\": value, ...}";
    return TextStatus::Malformed;
  }
  std::vector<std::optional<std::string>> Values(T.Fields.size());
  // The library keeps keys sorted, so of several unknown keys the first by name is reported, not
  // the first on the line.
  for (auto It = Object.begin(); It != Object.end(); ++It) {
    int Found = -1;
    for (size_t I = 0; I < T.Fields.size(); ++I)
      if (T.Fields[I].Name == It.key()) Found = static_cast<int>(I);
    if (Found < 0) {
      T.Error = LineText(T.Line) + ": \"" + It.key() + "\" is no field of the layout";
      return TextStatus::Refused;
    }
    if (!ValueText(It.value(), Values[static_cast<size_t>(Found)])) {
      T.Error = LineText(T.Line) + ", field " + It.key() +
                ": a value is a string, a number, true, false or null";
      return TextStatus::Refused;
    }
  }
  if (!BuildRecord(T.Fields, Values, T.RecordLength, T.Enc, Record, T.Error, T.TextFault)) {
    T.Error = LineText(T.Line) + ", " + T.Error;
    return TextStatus::Refused;
  }
  return TextStatus::Record;
}

}  // namespace

TextStatus ReadTextRecord(TextInput& T, std::string& Record) {
  T.Error.clear();
  T.TextFault = false;
  return T.Json ? ReadJson(T, Record) : ReadCsv(T, Record);
}

void RewindTextInput(TextInput& T) {
  std::rewind(T.In);
  // Clearing Started below makes ReadCsv take the header again as a header and not as a record.
  T.Line = 0;
  T.NextLine = 1;
  T.Offset = 0;
  T.Csv = CsvPlace();
  T.Started = false;
}

}  // namespace recfile
