// BtrLoadSpec: appends the first 265 bytes of a DOS file (an alternate collating
// sequence, say) to SpecBuf.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "dos/DosPath.h"
#include "dos/RunError.h"
#include "protr/LibInternal.h"

using namespace protr;

namespace {

// The library's area for the last block read.
std::array<uint8_t, SpecBlockLen> SpecBlock{};

void Restart() { SpecBlock.fill(0); }
const LibraryRestartHook Hook(Restart);

// The run-time error for a file that cannot be opened; empty when it simply is not
// there, which reads as an empty file.
std::string_view OpenFailure(int Err) {
  switch (Err) {
    case ENOENT:
      return {};
    case EACCES:
    case EPERM:
      return "Permission denied";
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return "Path not found";
    case EMFILE:
    case ENFILE:
      return "Too many files";
    default:
      return "Path/File access error";
  }
}

// Reads up to SpecBlockLen bytes of the file at HostPath into SpecBlock; the rest stays
// zero. Returns the run-time error to raise, empty when all went well.
std::string_view ReadBlock(const std::string& HostPath) {
  // Non-blocking, so that a FIFO of that name cannot hold the program up.
  int Fd = open(HostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) return OpenFailure(errno);
  std::string_view Failure;
  struct stat St {};
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    Failure = "Path/File access error";
  } else {
    size_t Got = 0;
    while (Got < SpecBlock.size()) {
      ssize_t N = read(Fd, SpecBlock.data() + Got, SpecBlock.size() - Got);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) {
        Failure = "Device I/O error";
        break;
      }
      if (N == 0) break;
      Got += static_cast<size_t>(N);
    }
  }
  close(Fd);
  return Failure;
}

}  // namespace

void BtrLoadSpec(const std::string& DosName) {
  // Cleared before every read: whatever the file lacks is zero, never an earlier block.
  SpecBlock.fill(0);
  std::string HostPath;
  std::string_view Failure;
  switch (dos::ResolveDosPath(DosName, HostPath)) {
    case dos::DosPathStatus::Found:
      Failure = ReadBlock(HostPath);
      break;
    case dos::DosPathStatus::NotFound:
      break;  // a missing file reads as empty; none is made
    case dos::DosPathStatus::PathNotFound:
    case dos::DosPathStatus::BadDrive:
      Failure = "Path not found";
      break;
    case dos::DosPathStatus::BadName:
      Failure = "Bad file name";
      break;
  }
  if (!Failure.empty()) dos::RunError(Failure, "reading the specification block file " + DosName);
  SpecBuf.append(reinterpret_cast<const char*>(SpecBlock.data()), SpecBlock.size());
}
