// The load formats (flat, unload, CSV rows) and the dump formats (hex, CSV, JSON lines).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/TestHelpers.h"
#include "tools/recfile/CsvRow.h"
#include "tools/recfile/DumpFormat.h"
#include "tools/recfile/RecordStream.h"

namespace {

using namespace recfile;

// Runs the record readers and writers on text in memory, so that the exact bytes can be compared.
// ReadAll drives ReadRecord until it stops giving records, Written collects what a writer sends to
// a FILE*, and CsvRows does for CSV rows what ReadAll does for records. The unload format is
// tested both ways, with Written's output fed back to ReadAll. The reading tests look at how the
// input ended as well as at the records that came before.
struct Read {
  std::vector<std::string> Records;
  // Once ReadAll returns this is End or Malformed, not Record, since any other status than Record
  // ends its loop.
  InputStatus Last = InputStatus::End;
  std::string Error;
};

Read ReadAll(const std::string& Input, InputFormat Format, size_t FlatLength = 0) {
  // fmemopen takes a pointer to non-const memory and reads from it until the stream is closed, so
  // the copy has to outlive In.
  std::string Copy = Input;
  // fmemopen cannot take an empty buffer on every libc; an empty input is a null file.
  std::FILE* In =
      Copy.empty() ? std::fopen("/dev/null", "rb") : fmemopen(Copy.data(), Copy.size(), "rb");
  InputReader Reader;
  Reader.In = In;
  Reader.Format = Format;
  // Only the flat format's tests pass a length; the unload tests leave it at 0.
  Reader.FlatLength = FlatLength;
  Read Out;
  std::string Record;
  // The status is stored before it is compared, so the one that ended the loop stays in Out.Last.
  while ((Out.Last = ReadRecord(Reader, Record)) == InputStatus::Record)
    Out.Records.push_back(Record);
  Out.Error = Reader.Error;
  std::fclose(In);
  return Out;
}

// What a writer puts into a FILE*.
template <typename Fn>
std::string Written(Fn Write) {
  // open_memstream sets the pointer and the size for certain only on a flush or close, so both are
  // read after fclose. The buffer is malloc'd and belongs to the caller, hence the free.
  char* Buf = nullptr;
  size_t Size = 0;
  std::FILE* Out = open_memstream(&Buf, &Size);
  Write(Out);
  std::fclose(Out);
  // The explicit size keeps zero bytes that the writer put out.
  std::string Text(Buf, Size);
  std::free(Buf);
  return Text;
}

TEST(FormatsTest, UnloadRecordsAreFramedByTheirLength) {
  // Record bytes may hold anything: CR LF, commas, digits, Ctrl-Z, zero bytes.
  std::vector<std::string> Records = {"abc", std::string("\r\n,12\x1A\0", 7), "", "x"};
  std::string File = Written([&](std::FILE* Out) {
    for (const std::string& R : Records) WriteUnloadRecord(Out, R);
    WriteUnloadEnd(Out);
  });
  // Eight characters: "3,abc", CR, LF, then the 7 that opens the next record.
  EXPECT_EQ(File.substr(0, 8), "3,abc\r\n7");
  EXPECT_EQ(File.back(), '\x1A');
  // The second record holds a CR LF and a Ctrl-Z of its own. The reader passes over them because
  // it counts seven bytes instead of looking for an end.
  Read Back = ReadAll(File, InputFormat::Unload);
  EXPECT_EQ(Back.Last, InputStatus::End);
  EXPECT_EQ(Back.Records, Records);
}

TEST(FormatsTest, UnloadEndsAndLineEnds) {
  struct Case {
    const char* Name;
    std::string Input;
    size_t Records;
  } Cases[] = {
      {"empty file", "", 0},
      {"only Ctrl-Z", "\x1A", 0},
      {"no Ctrl-Z", "2,ab\r\n1,c\r\n", 2},
      {"Ctrl-Z, then anything", "2,ab\r\n\x1Agarbage", 1},
      {"lone LF", "2,ab\n1,c\n", 2},
      {"empty lines at the end", "2,ab\r\n\r\n\n", 1},
      {"empty line, then Ctrl-Z", "2,ab\r\n\r\n\x1A", 1},
  };
  // Ctrl-Z is optional, and whatever follows it is not read. A lone LF ends a record as CR LF
  // does, and empty lines are accepted when no record comes after them.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Read Back = ReadAll(C.Input, InputFormat::Unload);
    EXPECT_EQ(Back.Last, InputStatus::End) << Back.Error;
    EXPECT_EQ(Back.Records.size(), C.Records);
  }
}

TEST(FormatsTest, MalformedUnloadStopsWithWhereAndWhat) {
  struct Case {
    std::string Input;
    size_t RecordsBefore;
    const char* Says;
  } Cases[] = {
      {"2,ab\r\nxy", 1, "does not start with its length"},
      {"2,ab\r\n\r\n1,c\r\n", 1, "an empty line between records"},
      {"2ab\r\n", 0, "no comma"},
      {"5,ab\r\n", 0, "ends inside a record"},
      {"2,abc\r\n", 0, "no line end"},
      {"2,ab\r", 0, "no line end"},
      {",ab\r\n", 0, "does not start with its length"},
      {"99999999999999999999,a", 0, "record length over"},
  };
  // "5,ab" with CR LF has only four bytes after the comma, so the input ends inside the record. In
  // "2,abc" the c stands where a line end must be. A CR alone is no line end, though an LF alone
  // is. The twenty nines do not fit in 64 bits.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Input);
    Read Back = ReadAll(C.Input, InputFormat::Unload);
    EXPECT_EQ(Back.Last, InputStatus::Malformed);
    // Records read ahead of the malformed place are still handed over.
    EXPECT_EQ(Back.Records.size(), C.RecordsBefore);
    EXPECT_TRUE(Contains(Back.Error, C.Says));
    EXPECT_TRUE(Contains(Back.Error, "at byte"));
  }
}

TEST(FormatsTest, FlatRecordsAndAShortLastOne) {
  Read Back = ReadAll("abcdefgh", InputFormat::Flat, 3);
  EXPECT_EQ(Back.Last, InputStatus::End);
  // 3 + 3 + 2 bytes: the remainder comes out as a shorter record and is not an error.
  EXPECT_EQ(Back.Records, (std::vector<std::string>{"abc", "def", "gh"}));
  EXPECT_TRUE(ReadAll("", InputFormat::Flat, 3).Records.empty());
}

TEST(FormatsTest, CsvQuotesOnlyWhatNeedsIt) {
  struct {
    std::string In, Out;
  } Cases[] = {{"plain", "plain"},
               {"a,b", "\"a,b\""},
               {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"two\nlines", "\"two\nlines\""},
               {"cr\r", "\"cr\r\""},
               {" lead", "\" lead\""},
               {"", ""}};
  // A comma, a quote, a CR, an LF or a leading blank brings quotes, and a quote inside is doubled.
  // An empty value stays bare.
  for (const auto& C : Cases) EXPECT_EQ(CsvField(C.In), C.Out) << C.In;
}

TEST(FormatsTest, DumpFormatsOfOneRecord) {
  std::string Record = std::string("AB,C\0\x01\x00", 7);
  // Runs one whole dump, begin, record, end, on a fresh DumpOutput each time, so no header or
  // record number carries over between the expectations.
  auto Dump = [&](DumpFormat Format, std::vector<Field> Fields, bool Header) {
    return Written([&](std::FILE* Out) {
      DumpOutput D;
      D.Out = Out;
      D.Format = Format;
      D.Fields = Fields;
      D.Header = Header;
      DumpBegin(D);
      DumpRecord(D, Record);
      DumpEnd(D);
    });
  };
  std::vector<Field> Layout = {ParseFieldOption("name:1:4"), ParseFieldOption("n:6:2:int")};
  // The field n takes bytes 6 and 7, 01 00, which read low byte first as 1.
  EXPECT_EQ(Dump(DumpFormat::Csv, Layout, true), "name,n\n\"AB,C\",1\n");
  EXPECT_EQ(Dump(DumpFormat::Csv, Layout, false), "\"AB,C\",1\n");
  // With no layout the row falls back to the record's length and its bytes in hex.
  EXPECT_EQ(Dump(DumpFormat::Csv, {}, true), "length,hex\n7,41422c43000100\n");
  // JSON members come in the layout's order, not sorted.
  std::vector<Field> Reversed = {ParseFieldOption("z:6:2:int"), ParseFieldOption("a:1:4")};
  EXPECT_EQ(Dump(DumpFormat::Json, Reversed, true), "{\"z\":1,\"a\":\"AB,C\"}\n");
  EXPECT_EQ(Dump(DumpFormat::Json, {}, true), "{\"length\":7,\"hex\":\"41422c43000100\"}\n");
  // The header setting adds nothing here, and the final Ctrl-Z comes once, after the record.
  EXPECT_EQ(Dump(DumpFormat::Unload, {}, true), std::string("7,") + Record + "\r\n\x1A");
  EXPECT_EQ(Dump(DumpFormat::Hex, {}, true),
            "record 1, 7 bytes\n"
            "  0000  41 42 2c 43 00 01 00                             |AB,C...|\n");
}

TEST(FormatsTest, HexLinesBreakEverySixteenBytes) {
  std::string Record(33, 'x');
  std::string Lines = HexLines(Record);
  // 33 bytes are two full lines and one byte more. Offsets are in hex, so the third line starts at
  // 0020.
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), '\n'), 3);
  EXPECT_TRUE(Contains(Lines, "  0010 "));
  EXPECT_TRUE(Contains(Lines, "  0020  78 "));
  EXPECT_EQ(HexLines(""), "");
}

// Each row as its values joined by '|', with the line it started on: "2:a|b".
std::string CsvRows(const std::string& Input, std::string& Error) {
  // The input must not be empty here, as there is no way round fmemopen's limit such as ReadAll
  // has.
  std::string Copy = Input;
  std::FILE* In = fmemopen(Copy.data(), Copy.size(), "rb");
  // The place runs on from row to row, so it is declared outside the loop; a fresh one for each
  // call would restart the line count.
  CsvPlace At;
  std::vector<std::string> Values;
  std::string Out;
  // False means either the end or an error, and only Error tells them apart.
  while (ReadCsvRow(In, Values, At, Error)) {
    Out += (Out.empty() ? "" : " ") + std::to_string(At.RowLine) + ":";
    for (size_t I = 0; I < Values.size(); ++I) Out += (I ? "|" : "") + Values[I];
  }
  std::fclose(In);
  return Out;
}

TEST(FormatsTest, CsvRowsAsPythonAndCsvkitWriteThem) {
  struct Case {
    std::string Input;
    const char* Rows;
    const char* Error;
  } Cases[] = {
      {"a,b\nc,d\n", "1:a|b 2:c|d", ""},
      {"a,b\r\nc,d", "1:a|b 2:c|d", ""},      // CR LF, no line end at the end
      {"\n\na\r\n\r\nb\n\n", "3:a 5:b", ""},  // empty lines are no rows
      {" a , b ,\n", "1: a | b |", ""},       // blanks are kept, an empty last value too
      {"\"x,y\",\"say \"\"hi\"\"\"\n", "1:x,y|say \"hi\"", ""},
      {"\"two\r\nlines\",z\nnext\n", "1:two\r\nlines|z 3:next", ""},
      {"ok\nab\"c\n", "1:ok", "line 2, column 3: a quote inside a value that does not start"},
      {"\"ab\"c\n", "", "line 1, column 5: text after the closing quote of a value"},
      {"a\n\"open\nstill", "1:a", "line 2: the file ends inside a quoted value"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Input);
    std::string Error;
    // This call fills Error, so it has to come before the checks on it. Rows ahead of a mistake
    // are still expected.
    EXPECT_EQ(CsvRows(C.Input, Error), C.Rows);
    EXPECT_TRUE(Contains(Error, C.Error));
    // An empty text is part of any string, so good input needs this exact comparison.
    if (!*C.Error) {
      EXPECT_EQ(Error, "");
    }
  }
}

}  // namespace
