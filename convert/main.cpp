// histconv: converts the history file qavhist.dat of the current directory.
#include <stdlib.h>

#include <CLI/CLI.hpp>

#include "convert/ConvertHistory.h"
#include "dos/Interrupts.h"
#include "dos/RunError.h"
#include "recmgr/RecordManager.h"

namespace {

constexpr int UsageExitCode = 2;

int Body(int argc, char** argv) {
  CLI::App App(
      "Converts the history file qavhist.dat in the current directory to the new record "
      "layout.\n\n"
      "The old file is kept as OLDHIST.DAT; the first 11 bytes of every record are printed "
      "as it is copied. Without a qavhist.dat the program does nothing. When the conversion "
      "fails, the history is put back as it was and the exit code is 1.",
      "histconv");
  App.set_version_flag("--version", "histconv " HISTCONV_VERSION);
  App.footer(
      "Exit codes: 0 done (or nothing to do), 1 conversion failed and undone, 2 usage "
      "error, 255 the history file could not be renamed (it is in use, or OLDHIST.DAT "
      "exists already). After a crash, run histconv again: it puts the history back as "
      "it was and converts it.");
  App.failure_message([](const CLI::App* A, const CLI::Error& E) {
    return "histconv: " + CLI::FailureMessage::simple(A, E);
  });
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    int Code = App.exit(E);
    return Code == 0 ? 0 : UsageExitCode;
  }
  dos::CatchInterrupts();
  return convert::ConvertHistory();
}

}  // namespace

int main(int argc, char** argv) {
  // A conversion is undone as a whole when it fails and repaired by the next run after
  // a crash, so the new file needs no commit before its close. A policy the user set
  // stays in force.
  setenv("RECMGR_COMMIT", "close", 0);
  // The old file is read along a key its records do not lie in, and the new one is
  // written at the ends of its indexes: neither gains much from a large page cache.
  // Most of the old file's share goes to what its walk reads ahead (records fetched in
  // the order they lie in the file), the rest to the new file's index builds.
  setenv("RECMGR_CACHE_MB", "32", 0);
  setenv("RECMGR_READAHEAD_MB", "24", 0);
  RecMgrLoad();
  return dos::RunProgram(Body, argc, argv);
}
