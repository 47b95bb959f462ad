// The conversion run: the program's whole job.
#pragma once

namespace convert {

// Converts the history file "qavhist.dat" of the current directory, when there is
// one: moves it aside as "OLDHist.DAT", creates a new "qavhist.dat" in the new layout
// and copies every record into it in the old file's key-0 order, printing the first
// 11 bytes of each. Without a history file it does nothing and prints nothing.
//
// Returns the exit code: 0 after a normal end, with or without a conversion. When a
// step of the conversion fails, or the run is interrupted, it says so in one line on
// standard error, removes the new file, puts the history back under its name and
// returns 1. A refused rename ends the program with the run-time error report.
int ConvertHistory();

}  // namespace convert
