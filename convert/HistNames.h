// The names under which the conversion run knows its two files. DOS names have no
// letter case: these four literals name two files.
#pragma once

#include <string_view>

namespace convert {

constexpr std::string_view HistName = "qavhist.dat";   // existence test; the new file
constexpr std::string_view MovedName = "QAVHist.DAT";  // the file the rename moves aside
constexpr std::string_view OldName = "OLDHist.DAT";    // the name the rename gives it
constexpr std::string_view ReadName = "oldhist.dat";   // the old file under that name

}  // namespace convert
