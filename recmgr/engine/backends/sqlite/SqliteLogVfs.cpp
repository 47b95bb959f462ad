// The file system layer of the plain record files: every call goes to SQLite's default
// layer of the moment, except that the writes of a write-ahead log are gathered into
// runs of up to 1 MiB, written in slices of 64 KiB. SQLite writes a frame as its 24-byte header and then its page,
// two calls that each touch parts of the system's pages; a commit of thousands of
// frames then costs as much in those calls as in the sync after them. Gathered, the
// frames go out in a few large writes.
//
// What is gathered is written before anything could depend on it being in the file:
// before every read, sync, truncation, size, file control, map or close of the log,
// and before any write that does not follow on. A commit syncs its log before it is
// seen by any reader, so a commit is never seen, or acknowledged, before its frames
// are written; a write that fails then fails the sync, and the commit with it.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "recmgr/engine/backends/sqlite/SqliteParts.h"

namespace recmgr::engine {
namespace {

constexpr int RunBytes = 1 << 20;
constexpr int SliceBytes = 64 << 10;

struct LogFile {
  sqlite3_file Base;
  sqlite3_file* Inner;  // the default layer's file
  bool Wal;
  char* Run;  // the gathered bytes, RunLen of them from RunOff on
  sqlite3_int64 RunOff;
  int RunLen;
};

sqlite3_vfs* Inner() { return sqlite3_vfs_find(nullptr); }
LogFile& Of(sqlite3_file* F) { return *reinterpret_cast<LogFile*>(F); }
const sqlite3_io_methods& InnerOf(LogFile& F) { return *F.Inner->pMethods; }

// In slices that end on SliceBytes boundaries of the file: the default layer writes at
// most 128 KiB less a byte at a time.
int Flush(LogFile& F) {
  int Len = F.RunLen;
  F.RunLen = 0;
  for (int Done = 0; Done < Len;) {
    sqlite3_int64 At = F.RunOff + Done;
    int Slice = static_cast<int>(
        std::min<sqlite3_int64>(Len - Done, SliceBytes - At % SliceBytes));
    int Rc = InnerOf(F).xWrite(F.Inner, F.Run + Done, Slice, At);
    if (Rc != SQLITE_OK) return Rc;
    Done += Slice;
  }
  return SQLITE_OK;
}

int XClose(sqlite3_file* P) {
  LogFile& F = Of(P);
  int Rc = Flush(F);
  int Closed = InnerOf(F).xClose(F.Inner);
  std::free(F.Inner);
  std::free(F.Run);
  F.Inner = nullptr;
  F.Run = nullptr;
  return Rc != SQLITE_OK ? Rc : Closed;
}

int XRead(sqlite3_file* P, void* Out, int Amt, sqlite3_int64 Off) {
  LogFile& F = Of(P);
  if (int Rc = Flush(F); Rc != SQLITE_OK) return Rc;
  return InnerOf(F).xRead(F.Inner, Out, Amt, Off);
}

int XWrite(sqlite3_file* P, const void* In, int Amt, sqlite3_int64 Off) {
  LogFile& F = Of(P);
  if (!F.Wal) return InnerOf(F).xWrite(F.Inner, In, Amt, Off);
  if (F.RunLen > 0 && Off == F.RunOff + F.RunLen && F.RunLen + Amt <= RunBytes) {
    std::memcpy(F.Run + F.RunLen, In, static_cast<std::size_t>(Amt));
    F.RunLen += Amt;
    return SQLITE_OK;
  }
  if (int Rc = Flush(F); Rc != SQLITE_OK) return Rc;
  if (Amt > RunBytes / 2) return InnerOf(F).xWrite(F.Inner, In, Amt, Off);
  if (!F.Run) {
    F.Run = static_cast<char*>(std::malloc(RunBytes));
    if (!F.Run) return InnerOf(F).xWrite(F.Inner, In, Amt, Off);
  }
  std::memcpy(F.Run, In, static_cast<std::size_t>(Amt));
  F.RunOff = Off;
  F.RunLen = Amt;
  return SQLITE_OK;
}

int XTruncate(sqlite3_file* P, sqlite3_int64 Size) {
  LogFile& F = Of(P);
  if (int Rc = Flush(F); Rc != SQLITE_OK) return Rc;
  return InnerOf(F).xTruncate(F.Inner, Size);
}

int XSync(sqlite3_file* P, int Flags) {
  LogFile& F = Of(P);
  if (int Rc = Flush(F); Rc != SQLITE_OK) return Rc;
  return InnerOf(F).xSync(F.Inner, Flags);
}

int XFileSize(sqlite3_file* P, sqlite3_int64* Size) {
  LogFile& F = Of(P);
  if (int Rc = Flush(F); Rc != SQLITE_OK) return Rc;
  return InnerOf(F).xFileSize(F.Inner, Size);
}

int XLock(sqlite3_file* P, int Level) { return InnerOf(Of(P)).xLock(Of(P).Inner, Level); }
int XUnlock(sqlite3_file* P, int Level) { return InnerOf(Of(P)).xUnlock(Of(P).Inner, Level); }
int XCheckReservedLock(sqlite3_file* P, int* Out) {
  return InnerOf(Of(P)).xCheckReservedLock(Of(P).Inner, Out);
}

int XFileControl(sqlite3_file* P, int Op, void* Arg) {
  LogFile& F = Of(P);
  if (int Rc = Flush(F); Rc != SQLITE_OK) return Rc;
  return InnerOf(F).xFileControl(F.Inner, Op, Arg);
}

int XSectorSize(sqlite3_file* P) { return InnerOf(Of(P)).xSectorSize(Of(P).Inner); }
int XDeviceCharacteristics(sqlite3_file* P) {
  return InnerOf(Of(P)).xDeviceCharacteristics(Of(P).Inner);
}

int XShmMap(sqlite3_file* P, int Region, int Size, int Extend, void volatile** Out) {
  LogFile& F = Of(P);
  if (InnerOf(F).iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return InnerOf(F).xShmMap(F.Inner, Region, Size, Extend, Out);
}
int XShmLock(sqlite3_file* P, int Offset, int N, int Flags) {
  LogFile& F = Of(P);
  if (InnerOf(F).iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return InnerOf(F).xShmLock(F.Inner, Offset, N, Flags);
}
void XShmBarrier(sqlite3_file* P) {
  LogFile& F = Of(P);
  if (InnerOf(F).iVersion >= 2) InnerOf(F).xShmBarrier(F.Inner);
}
int XShmUnmap(sqlite3_file* P, int Delete) {
  LogFile& F = Of(P);
  if (InnerOf(F).iVersion < 2) return SQLITE_OK;
  return InnerOf(F).xShmUnmap(F.Inner, Delete);
}

int XFetch(sqlite3_file* P, sqlite3_int64 Off, int Amt, void** Out) {
  LogFile& F = Of(P);
  *Out = nullptr;
  if (int Rc = Flush(F); Rc != SQLITE_OK) return Rc;
  if (InnerOf(F).iVersion < 3) return SQLITE_OK;  // read instead
  return InnerOf(F).xFetch(F.Inner, Off, Amt, Out);
}
int XUnfetch(sqlite3_file* P, sqlite3_int64 Off, void* Page) {
  LogFile& F = Of(P);
  if (InnerOf(F).iVersion < 3) return SQLITE_OK;
  return InnerOf(F).xUnfetch(F.Inner, Off, Page);
}

const sqlite3_io_methods Methods = {
    3,         XClose,       XRead,       XWrite,       XTruncate,
    XSync,     XFileSize,    XLock,       XUnlock,      XCheckReservedLock,
    XFileControl, XSectorSize, XDeviceCharacteristics, XShmMap, XShmLock,
    XShmBarrier, XShmUnmap,  XFetch,      XUnfetch,
};

int XOpen(sqlite3_vfs*, sqlite3_filename Name, sqlite3_file* P, int Flags, int* OutFlags) {
  LogFile& F = Of(P);
  F.Base.pMethods = nullptr;
  sqlite3_vfs* V = Inner();
  F.Inner = static_cast<sqlite3_file*>(std::calloc(1, static_cast<std::size_t>(V->szOsFile)));
  if (!F.Inner) return SQLITE_NOMEM;
  F.Wal = (Flags & SQLITE_OPEN_WAL) != 0;
  F.Run = nullptr;
  F.RunOff = 0;
  F.RunLen = 0;
  int Rc = V->xOpen(V, Name, F.Inner, Flags, OutFlags);
  if (Rc != SQLITE_OK) {
    // A file the default layer could not open may still want its close.
    if (F.Inner->pMethods) F.Inner->pMethods->xClose(F.Inner);
    std::free(F.Inner);
    F.Inner = nullptr;
    return Rc;
  }
  F.Base.pMethods = &Methods;
  return SQLITE_OK;
}

int XDelete(sqlite3_vfs*, const char* Name, int SyncDir) {
  return Inner()->xDelete(Inner(), Name, SyncDir);
}
int XAccess(sqlite3_vfs*, const char* Name, int Flags, int* Out) {
  return Inner()->xAccess(Inner(), Name, Flags, Out);
}
int XFullPathname(sqlite3_vfs*, const char* Name, int N, char* Out) {
  return Inner()->xFullPathname(Inner(), Name, N, Out);
}
void* XDlOpen(sqlite3_vfs*, const char* Name) { return Inner()->xDlOpen(Inner(), Name); }
void XDlError(sqlite3_vfs*, int N, char* Out) { Inner()->xDlError(Inner(), N, Out); }
void (*XDlSym(sqlite3_vfs*, void* H, const char* Sym))(void) {
  return Inner()->xDlSym(Inner(), H, Sym);
}
void XDlClose(sqlite3_vfs*, void* H) { Inner()->xDlClose(Inner(), H); }
int XRandomness(sqlite3_vfs*, int N, char* Out) { return Inner()->xRandomness(Inner(), N, Out); }
int XSleep(sqlite3_vfs*, int Us) { return Inner()->xSleep(Inner(), Us); }
int XCurrentTime(sqlite3_vfs*, double* Out) { return Inner()->xCurrentTime(Inner(), Out); }
int XGetLastError(sqlite3_vfs*, int N, char* Out) {
  return Inner()->xGetLastError ? Inner()->xGetLastError(Inner(), N, Out) : 0;
}
int XCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* Out) {
  if (Inner()->iVersion >= 2 && Inner()->xCurrentTimeInt64)
    return Inner()->xCurrentTimeInt64(Inner(), Out);
  double Days = 0;
  int Rc = Inner()->xCurrentTime(Inner(), &Days);
  *Out = static_cast<sqlite3_int64>(Days * 86400000.0);
  return Rc;
}

sqlite3_vfs* Layer() {
  static sqlite3_vfs V = [] {
    sqlite3_vfs Out{};
    Out.iVersion = 2;
    Out.szOsFile = sizeof(LogFile);
    Out.mxPathname = Inner()->mxPathname;
    Out.zName = "qavlog";
    Out.xOpen = XOpen;
    Out.xDelete = XDelete;
    Out.xAccess = XAccess;
    Out.xFullPathname = XFullPathname;
    Out.xDlOpen = XDlOpen;
    Out.xDlError = XDlError;
    Out.xDlSym = XDlSym;
    Out.xDlClose = XDlClose;
    Out.xRandomness = XRandomness;
    Out.xSleep = XSleep;
    Out.xCurrentTime = XCurrentTime;
    Out.xGetLastError = XGetLastError;
    Out.xCurrentTimeInt64 = XCurrentTimeInt64;
    return Out;
  }();
  return &V;
}

}  // namespace

const char* LogVfsName() {
  static const bool Registered = sqlite3_vfs_register(Layer(), 0) == SQLITE_OK;
  return Registered ? "qavlog" : nullptr;
}

bool IsLogVfs(const sqlite3_vfs* V) { return V == Layer(); }

}  // namespace recmgr::engine
