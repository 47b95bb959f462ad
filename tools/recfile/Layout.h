// The field layout that dump writes and load reads: given with --fields or a
// description's "fields", or by default one field for each key segment (typed as the
// key) and the whole record in hex, so that nothing of a record is left out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/recfile/Encoding.h"
#include "tools/recfile/Fields.h"
#include "tools/recfile/FileDesc.h"

namespace recfile {

// The layout of --fields or of the "fields" of DescPath; empty when neither is given.
// Throws UsageError.
std::vector<Field> LayoutFromOptions(const std::vector<std::string>& FieldOptions,
                                     const std::string& DescPath);

// key0, key1 (key1.0, key1.1 for the segments of a key of two), ..., then record.
std::vector<Field> DefaultLayout(const FileDesc& Desc);

// The key fields alone (the default layout without the whole record).
std::vector<Field> KeyLayout(const FileDesc& Desc);

// The field that shows a key segment's bytes as the key's type does.
Field SegmentField(const KeySegment& S, const std::string& Name);

// A record from the values of a layout's fields (nothing: not given), text in UTF-8.
// It starts as the record length of zero bytes; fields that reach to the record's end
// come first, then the others in the layout's order. A field whose value is the one the
// record already shows is left as it is, so that bytes the text form leaves out
// (trailing blanks and zero bytes) come back as they were. False, with Why naming the
// field, for a value that does not fit; TextFault says whether that is text that Enc
// cannot hold.
bool BuildRecord(const std::vector<Field>& Fields,
                 const std::vector<std::optional<std::string>>& Values, size_t RecordLength,
                 Encoding Enc, std::string& Record, std::string& Why, bool& TextFault);

// The bytes of a field from its text form, text converted from UTF-8 to Enc; TextFault
// as for BuildRecord.
bool FieldValueBytes(const std::string& Text, const Field& F, Encoding Enc, std::string& Bytes,
                     std::string& Why, bool& TextFault);

}  // namespace recfile
