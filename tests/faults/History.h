// Old history files for the conversion's fault tests.
#pragma once

#include <string>

// Old record I (from 1): its key "K<1000+I>" in the first 11 bytes, every other byte
// distinct. RepeatOf > 0 gives it the key of record RepeatOf instead.
std::string OldHistoryRecord(int I, int RepeatOf = 0);
// An old history file of Count records, made through the record manager in a
// temporary directory: its bytes. Record 9 (if any) repeats the key of record 4.
std::string OldHistoryBytes(int Count);
// Runs the conversion in this process, as histconv's entry does; its exit code.
int ConvertInProcess();
