// Faults below a store that has no VFS (LMDB): this test program's own write, pwrite,
// writev, ftruncate, fsync and fdatasync stand in front of the C library's, so that
// LMDB's calls come here first. While the tests run on the LMDB store
// (RECMGR_STORE=lmdb), a call on a record file (a path with ".DAT" in it: the file, its
// lock companion, a file being created) meets the fault plan of FaultVfs.h, counted as
// the SQLite VFS counts its calls; every other call passes straight through.
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/support/FaultVfs.h"
#include "tests/support/StoreSetting.h"

namespace {

template <typename F>
F Real(const char* Name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}

// What the call on Fd meets: nothing unless the tests run on LMDB and Fd is a record
// file's.
FaultEffect MeetOn(int Fd, FaultCall Call) {
  static const bool Lmdb = OnLmdbStore();
  if (!Lmdb || Fd <= 2) return FaultEffect::None;
  char Link[64], Path[4096];
  std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
  ssize_t N = readlink(Link, Path, sizeof Path - 1);
  if (N <= 0) return FaultEffect::None;
  Path[N] = 0;
  if (!std::strstr(Path, ".DAT") || !FaultWatchesPath(Path)) return FaultEffect::None;
  return FaultMeetCall(Call);
}

// -1 with errno for an I/O error or a full disk; 0 when the call is to go on.
int Failed(FaultEffect E) {
  if (E == FaultEffect::IoError) errno = EIO;
  if (E == FaultEffect::DiskFull) errno = ENOSPC;
  return E == FaultEffect::IoError || E == FaultEffect::DiskFull ? -1 : 0;
}

}  // namespace

extern "C" {

ssize_t write(int Fd, const void* Buf, size_t N) {
  static auto Next = Real<ssize_t (*)(int, const void*, size_t)>("write");
  FaultEffect E = MeetOn(Fd, FaultCall::Write);
  if (Failed(E)) return -1;
  return Next(Fd, Buf, E == FaultEffect::ShortWrite ? N / 2 : N);
}

ssize_t pwrite(int Fd, const void* Buf, size_t N, off_t At) {
  static auto Next = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  FaultEffect E = MeetOn(Fd, FaultCall::Write);
  if (Failed(E)) return -1;
  return Next(Fd, Buf, E == FaultEffect::ShortWrite ? N / 2 : N, At);
}

ssize_t writev(int Fd, const struct iovec* V, int Count) {
  static auto Next = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  FaultEffect E = MeetOn(Fd, FaultCall::Write);
  if (Failed(E)) return -1;
  // A short write: the first buffer alone.
  return Next(Fd, V, E == FaultEffect::ShortWrite && Count > 1 ? 1 : Count);
}

int ftruncate(int Fd, off_t Size) {
  static auto Next = Real<int (*)(int, off_t)>("ftruncate");
  if (Failed(MeetOn(Fd, FaultCall::Truncate))) return -1;
  return Next(Fd, Size);
}

int fsync(int Fd) {
  static auto Next = Real<int (*)(int)>("fsync");
  if (Failed(MeetOn(Fd, FaultCall::Sync))) return -1;
  return Next(Fd);
}

int fdatasync(int Fd) {
  static auto Next = Real<int (*)(int)>("fdatasync");
  if (Failed(MeetOn(Fd, FaultCall::Sync))) return -1;
  return Next(Fd);
}
}
