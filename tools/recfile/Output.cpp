/*
 * Keeps one output destination for the whole process in Stream, FinalPath and TempPath. OpenOutput
 * chooses it, writers use the stream from Output, and then CommitOutput or DiscardOutput ends it
 * and sets the state back to standard output. An empty FinalPath marks standard output, for which
 * there is nothing to rename or remove.
 */
#include "tools/recfile/Output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

std::FILE* Stream = stdout;
std::string FinalPath;  // empty: standard output
std::string TempPath;

std::string Reason() { return std::strerror(errno); }

}  // namespace

void OpenOutput(const std::string& Path) {
  Stream = stdout;
  FinalPath.clear();
  TempPath.clear();
  if (Path.empty() || Path == "-") return;
  struct stat St {};
  bool Exists = stat(Path.c_str(), &St) == 0;
  if (Exists && S_ISDIR(St.st_mode))
    throw UsageError(Path + ": is a directory; -o takes the name of the file to write");
  std::filesystem::path Final(Path);
  std::string Dir = Final.has_parent_path() ? Final.parent_path().string() : ".";
  // A temporary file in the same directory keeps the rename within one file system; mkstemp fills
  // in the X's in place.
  std::string Temp = Dir + "/." + Final.filename().string() + ".recfile-XXXXXX";
  int Fd = mkstemp(Temp.data());
  if (Fd < 0)
    throw DataError(Path + ": cannot write the output there: " + Reason() +
                    "; check that the directory exists and is writable");
  // The mode a new file would get, or the one of the file it replaces.
  mode_t Mode = 0666;
  if (Exists) {
    Mode = St.st_mode & 07777;
  } else {
    // umask tells the old mask only by setting a new one, so it is put back at once; a mask of 022
    // makes 0666 into 0644.
    mode_t Mask = umask(0);
    umask(Mask);
    Mode &= ~Mask;
  }
  fchmod(Fd, Mode);
  Stream = fdopen(Fd, "wb");
  if (!Stream) {
    close(Fd);
    unlink(Temp.c_str());
    Stream = stdout;
    throw DataError(Path + ": cannot write the output: " + Reason());
  }
  // Set last, so that a failure above leaves nothing for DiscardOutput to undo.
  FinalPath = Path;
  TempPath = Temp;
}

const std::string& OutputPath() { return FinalPath; }

std::FILE* Output() { return Stream; }

void CommitOutput() {
  if (FinalPath.empty()) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      throw DataError("cannot write to standard output: " + Reason());
    return;
  }
  std::string Final = FinalPath, Temp = TempPath;
  std::FILE* F = Stream;
  // The state is reset before anything can throw, so a later DiscardOutput does not close the
  // stream a second time.
  Stream = stdout;
  FinalPath.clear();
  TempPath.clear();
  bool Ok = std::fflush(F) == 0 && !std::ferror(F) && fsync(fileno(F)) == 0;
  std::string Why = Ok ? "" : Reason();
  if (std::fclose(F) != 0 && Ok) {
    Ok = false;
    Why = Reason();
  }
  if (Ok && std::rename(Temp.c_str(), Final.c_str()) != 0) {
    Ok = false;
    Why = Reason();
  }
  if (!Ok) {
    unlink(Temp.c_str());
    throw DataError(Final + ": cannot write the output: " + Why +
                    "; nothing was written under that name");
  }
}

void DiscardOutput() {
  if (FinalPath.empty()) return;
  std::fclose(Stream);
  unlink(TempPath.c_str());
  Stream = stdout;
  FinalPath.clear();
  TempPath.clear();
}

void SayError(const std::string& Message) {
  size_t Start = 0;
  while (true) {
    size_t End = Message.find('\n', Start);
    // On the last line End is npos, and substr stops at the end of the message.
    std::fprintf(stderr, "recfile: %s\n", Message.substr(Start, End - Start).c_str());
    if (End == std::string::npos) break;
    Start = End + 1;
  }
}

}  // namespace recfile
