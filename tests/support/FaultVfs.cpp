/*
 * Puts a layer between SQLite and its default VFS that counts file calls and can make a chosen one
 * fail. A read, write, sync, truncate or lock asks Meet whether a fault is due and otherwise goes
 * on to the wrapped file object. FaultArm stores the plan and resets the counters in a mapping
 * shared with forked children, and FaultMeetCall checks and updates them there. While a power cut
 * is planned, changes first save the old bytes in a list private to the process, which a sync
 * shortens and EndProcess plays back.
 */
#include "tests/support/FaultVfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PathPartMax = 256;

// Everything a forked child must hand back lives in one shared mapping.
struct Shared {
  FaultCounters Counts;
  FaultCall Call = FaultCall::Read;
  int Nth = 0;
  bool FromNthOn = false;
  FaultEffect Effect = FaultEffect::None;
  // A fixed array, because a std::string could keep its characters on the heap, outside the shared
  // mapping.
  char PathPart[PathPartMax] = {};
};

// Null until FaultVfsInstall has run; the functions that can be called earlier test for that.
Shared* State = nullptr;
sqlite3_vfs* Real = nullptr;
sqlite3_vfs Vfs;
sqlite3_io_methods Methods;

// What a write or truncate overwrote, kept until the file's next sync so that a power
// cut can take it back. Only kept while a power cut is planned.
struct Undo {
  std::string Path;
  int64_t Offset = 0;
  std::string Old;      // the bytes that were there (as many as existed)
  int64_t OldSize = 0;  // the file's size before the change
};
// Oldest change first. This is ordinary memory, so after a fork each process takes back just the
// changes in its own copy.
std::vector<Undo> Unsynced;

// What SQLite sees as its file handle. Base has to stay the first member, because Of casts the
// sqlite3_file pointer straight to File. Inner points just behind this struct, into the same
// block.
struct File {
  sqlite3_file Base;
  sqlite3_file* Inner;
  char* Path;
  bool Watched;
};

File& Of(sqlite3_file* F) { return *reinterpret_cast<File*>(F); }
const sqlite3_io_methods& InnerOf(sqlite3_file* F) { return *Of(F).Inner->pMethods; }

// Goes from the newest change to the oldest, so that where changes overlap the earliest bytes win.
// Example: a write appends 4096 bytes to a file of 4096; Old is empty and OldSize is 4096, so the
// ftruncate alone takes the append back.
void UndoUnsynced() {
  for (auto It = Unsynced.rbegin(); It != Unsynced.rend(); ++It) {
    int Fd = open(It->Path.c_str(), O_WRONLY | O_CLOEXEC);
    if (Fd < 0) continue;  // removed since: nothing to take back
    if (!It->Old.empty())
      (void)!pwrite(Fd, It->Old.data(), It->Old.size(), static_cast<off_t>(It->Offset));
    (void)!ftruncate(Fd, static_cast<off_t>(It->OldSize));
    close(Fd);
  }
  Unsynced.clear();
}

// _exit runs no destructors or exit handlers, so SQLite gets no chance to roll back or close its
// files in an orderly way.
[[noreturn]] void EndProcess(FaultEffect Effect) {
  if (Effect == FaultEffect::PowerCut) UndoUnsynced();
  _exit(FaultEndExitCode);
}

// Counts the call and tells which fault (if any) it meets. Kill and power cut end the
// process here, before the call does anything.
FaultEffect Meet(sqlite3_file* F, FaultCall Call) {
  if (!State || !Of(F).Watched) return FaultEffect::None;
  return FaultMeetCall(Call);
}

}  // namespace

// Does not look at the path: callers other than Meet have to ask FaultWatchesPath first. The call
// is counted before the plan is checked, so a run with effect None still tells how many calls
// there are to aim at. With Nth 3, the third call meets the fault, and with FromNthOn the fourth
// and later ones do too.
FaultEffect FaultMeetCall(FaultCall Call) {
  if (!State) return FaultEffect::None;
  uint64_t N = ++State->Counts.Calls[static_cast<int>(Call)];
  if (State->Effect == FaultEffect::None || Call != State->Call || State->Nth <= 0)
    return FaultEffect::None;
  uint64_t Nth = static_cast<uint64_t>(State->Nth);
  if (N == Nth || (State->FromNthOn && N > Nth)) {
    // Fired counts on with each fault, but the step is noted for the first one alone.
    if (State->Counts.Fired++ == 0) State->Counts.FiredStep = State->Counts.Step;
    if (State->Effect == FaultEffect::Kill || State->Effect == FaultEffect::PowerCut)
      EndProcess(State->Effect);
    return State->Effect;
  }
  return FaultEffect::None;
}

namespace {

bool KeepUndo() { return State && State->Effect == FaultEffect::PowerCut; }

// Notes what the bytes [Offset, Offset + Len) of F hold now.
void Remember(sqlite3_file* F, int64_t Offset, int64_t Len) {
  // Size and old bytes are fetched from the inner file directly, so they add nothing to the
  // counters and meet no fault. Example: in a file of 100 bytes, a write of 50 at offset 80
  // overwrites 20 bytes; those 20 are kept, and OldSize 100 later cuts off the other 30. A write
  // that starts at or past the end keeps no bytes, just the size.
  sqlite3_int64 Size = 0;
  if (InnerOf(F).xFileSize(Of(F).Inner, &Size) != SQLITE_OK) return;
  Undo U{Of(F).Path, Offset, {}, Size};
  int64_t Have = std::min<int64_t>(Len, Size - Offset);
  if (Have > 0) {
    U.Old.resize(static_cast<std::size_t>(Have));
    if (InnerOf(F).xRead(Of(F).Inner, U.Old.data(), static_cast<int>(Have), Offset) != SQLITE_OK)
      U.Old.clear();
  }
  Unsynced.push_back(std::move(U));
}

void Forget(const char* Path) {
  std::erase_if(Unsynced, [&](const Undo& U) { return U.Path == Path; });
}

int XClose(sqlite3_file* F) {
  int Rc = InnerOf(F).xClose(Of(F).Inner);
  // The handle's own memory belongs to SQLite; just the path copy is ours to free. Undo entries
  // carry their own copy of the path and so outlive the close.
  std::free(Of(F).Path);
  return Rc;
}

int XRead(sqlite3_file* F, void* Buf, int Amt, sqlite3_int64 Off) {
  // Whatever the effect, a read that returns from Meet with a fault reports an I/O error, as a
  // full disk or a short write has no meaning here.
  if (Meet(F, FaultCall::Read) != FaultEffect::None) return SQLITE_IOERR_READ;
  return InnerOf(F).xRead(Of(F).Inner, Buf, Amt, Off);
}

int XWrite(sqlite3_file* F, const void* Buf, int Amt, sqlite3_int64 Off) {
  FaultEffect E = Meet(F, FaultCall::Write);
  if (E == FaultEffect::IoError) return SQLITE_IOERR_WRITE;
  if (E == FaultEffect::DiskFull) return SQLITE_FULL;
  // Has to come before the inner write, which destroys the old bytes. The two refusals above
  // change nothing and need no entry.
  if (KeepUndo()) Remember(F, Off, Amt);
  if (E == FaultEffect::ShortWrite) {
    // Half of it reaches the file, then the disk is full, as a write(2) that stops short.
    InnerOf(F).xWrite(Of(F).Inner, Buf, Amt / 2, Off);
    return SQLITE_FULL;
  }
  return InnerOf(F).xWrite(Of(F).Inner, Buf, Amt, Off);
}

int XTruncate(sqlite3_file* F, sqlite3_int64 Size) {
  FaultEffect E = Meet(F, FaultCall::Truncate);
  if (E == FaultEffect::IoError) return SQLITE_IOERR_TRUNCATE;
  if (E == FaultEffect::DiskFull) return SQLITE_FULL;
  if (KeepUndo()) {
    sqlite3_int64 Now = 0;
    // Cutting 8192 bytes down to 4096 saves the 4096 bytes from offset 4096 on, which the inner
    // truncate is about to drop.
    if (InnerOf(F).xFileSize(Of(F).Inner, &Now) == SQLITE_OK && Now > Size)
      Remember(F, Size, Now - Size);
  }
  return InnerOf(F).xTruncate(Of(F).Inner, Size);
}

int XSync(sqlite3_file* F, int Flags) {
  FaultEffect E = Meet(F, FaultCall::Sync);
  if (E == FaultEffect::IoError) return SQLITE_IOERR_FSYNC;
  if (E == FaultEffect::DiskFull) return SQLITE_FULL;
  int Rc = InnerOf(F).xSync(Of(F).Inner, Flags);
  // After a successful sync the file's changes would survive a power cut, so they leave the list;
  // after a failed one they stay.
  if (Rc == SQLITE_OK && KeepUndo()) Forget(Of(F).Path);
  return Rc;
}

int XFileSize(sqlite3_file* F, sqlite3_int64* Size) {
  return InnerOf(F).xFileSize(Of(F).Inner, Size);
}

int XLock(sqlite3_file* F, int Level) {
  if (Meet(F, FaultCall::Lock) != FaultEffect::None) return SQLITE_IOERR_LOCK;
  return InnerOf(F).xLock(Of(F).Inner, Level);
}

// Unlocks are neither counted nor failed, so an armed lock fault cannot keep a lock from being
// released.
int XUnlock(sqlite3_file* F, int Level) { return InnerOf(F).xUnlock(Of(F).Inner, Level); }

int XCheckReservedLock(sqlite3_file* F, int* Out) {
  return InnerOf(F).xCheckReservedLock(Of(F).Inner, Out);
}

int XFileControl(sqlite3_file* F, int Op, void* Arg) {
  return InnerOf(F).xFileControl(Of(F).Inner, Op, Arg);
}

int XSectorSize(sqlite3_file* F) { return InnerOf(F).xSectorSize(Of(F).Inner); }

int XDeviceCharacteristics(sqlite3_file* F) {
  return InnerOf(F).xDeviceCharacteristics(Of(F).Inner);
}

int XShmMap(sqlite3_file* F, int Region, int Size, int Extend, void volatile** Out) {
  return InnerOf(F).xShmMap(Of(F).Inner, Region, Size, Extend, Out);
}

int XShmLock(sqlite3_file* F, int Offset, int N, int Flags) {
  // Locks on the shared memory of WAL mode count as lock calls too. Releases come through this
  // same function without SQLITE_SHM_LOCK and pass straight on.
  if ((Flags & SQLITE_SHM_LOCK) && Meet(F, FaultCall::Lock) != FaultEffect::None)
    return SQLITE_IOERR_SHMLOCK;
  return InnerOf(F).xShmLock(Of(F).Inner, Offset, N, Flags);
}

void XShmBarrier(sqlite3_file* F) { InnerOf(F).xShmBarrier(Of(F).Inner); }

int XShmUnmap(sqlite3_file* F, int Delete) { return InnerOf(F).xShmUnmap(Of(F).Inner, Delete); }

}  // namespace

// Compares the end of the path: for PathPart "-wal", the path "a.db-wal" has N 8 and M 4, so the
// comparison starts at its fifth character and matches. A file without a name is watched only
// while no PathPart is set.
bool FaultWatchesPath(const char* Path) {
  if (!State || !State->PathPart[0]) return true;
  if (!Path) return false;
  std::size_t N = std::strlen(Path), M = std::strlen(State->PathPart);
  return N >= M && std::strcmp(Path + N - M, State->PathPart) == 0;
}

namespace {

bool Watches(const char* Path) { return FaultWatchesPath(Path); }

int XOpen(sqlite3_vfs*, sqlite3_filename Name, sqlite3_file* F, int Flags, int* OutFlags) {
  File& Mine = Of(F);
  Mine.Inner = reinterpret_cast<sqlite3_file*>(&Mine + 1);
  // SQLite calls xClose on a handle whose pMethods is set, even after a failed open. It stays null
  // until the inner file is open and Path is filled in.
  Mine.Base.pMethods = nullptr;
  int Rc = Real->xOpen(Real, Name, Mine.Inner, Flags, OutFlags);
  if (Rc != SQLITE_OK) return Rc;
  Mine.Path = strdup(Name ? Name : "");
  // Decided once, at open: a plan armed later with another PathPart does not change which of the
  // already open files are watched.
  Mine.Watched = Watches(Name);
  Mine.Base.pMethods = &Methods;
  return SQLITE_OK;
}

int XDelete(sqlite3_vfs*, const char* Name, int SyncDir) {
  // Without this, a power cut could write old bytes into a new file made under the same name.
  if (KeepUndo()) Forget(Name);
  return Real->xDelete(Real, Name, SyncDir);
}

int XAccess(sqlite3_vfs*, const char* Name, int Flags, int* Out) {
  return Real->xAccess(Real, Name, Flags, Out);
}

int XFullPathname(sqlite3_vfs*, const char* Name, int N, char* Out) {
  return Real->xFullPathname(Real, Name, N, Out);
}

int XRandomness(sqlite3_vfs*, int N, char* Out) { return Real->xRandomness(Real, N, Out); }
int XSleep(sqlite3_vfs*, int Us) { return Real->xSleep(Real, Us); }
int XCurrentTime(sqlite3_vfs*, double* Out) { return Real->xCurrentTime(Real, Out); }
int XGetLastError(sqlite3_vfs*, int N, char* Out) { return Real->xGetLastError(Real, N, Out); }
int XCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* Out) {
  return Real->xCurrentTimeInt64(Real, Out);
}

}  // namespace

// Has to run before the fork whose child is to report back, as a mapping made in the child would
// be invisible to the parent.
void FaultVfsInstall() {
  if (State) return;
  sqlite3_initialize();
  // Looked up before our own VFS is registered as the default; afterwards this would find
  // ourselves and each call would recurse.
  Real = sqlite3_vfs_find(nullptr);
  void* P =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) std::abort();
  State = new (P) Shared;

  // Version 2: no memory-mapped reads, so that every read is a call of ours.
  Methods = sqlite3_io_methods{};
  Methods.iVersion = 2;
  Methods.xClose = XClose;
  Methods.xRead = XRead;
  Methods.xWrite = XWrite;
  Methods.xTruncate = XTruncate;
  Methods.xSync = XSync;
  Methods.xFileSize = XFileSize;
  Methods.xLock = XLock;
  Methods.xUnlock = XUnlock;
  Methods.xCheckReservedLock = XCheckReservedLock;
  Methods.xFileControl = XFileControl;
  Methods.xSectorSize = XSectorSize;
  Methods.xDeviceCharacteristics = XDeviceCharacteristics;
  Methods.xShmMap = XShmMap;
  Methods.xShmLock = XShmLock;
  Methods.xShmBarrier = XShmBarrier;
  Methods.xShmUnmap = XShmUnmap;

  Vfs = sqlite3_vfs{};
  Vfs.iVersion = 2;
  // SQLite allocates this many bytes per handle: our File, then the room that XOpen gives to the
  // wrapped VFS's file object.
  Vfs.szOsFile = static_cast<int>(sizeof(File)) + Real->szOsFile;
  Vfs.mxPathname = Real->mxPathname;
  Vfs.zName = "qavfault";
  Vfs.xOpen = XOpen;
  Vfs.xDelete = XDelete;
  Vfs.xAccess = XAccess;
  Vfs.xFullPathname = XFullPathname;
  Vfs.xDlOpen = [](sqlite3_vfs*, const char* N) { return Real->xDlOpen(Real, N); };
  Vfs.xDlError = [](sqlite3_vfs*, int N, char* Out) { Real->xDlError(Real, N, Out); };
  Vfs.xDlSym = [](sqlite3_vfs*, void* H, const char* S) { return Real->xDlSym(Real, H, S); };
  Vfs.xDlClose = [](sqlite3_vfs*, void* H) { Real->xDlClose(Real, H); };
  Vfs.xRandomness = XRandomness;
  Vfs.xSleep = XSleep;
  Vfs.xCurrentTime = XCurrentTime;
  Vfs.xGetLastError = XGetLastError;
  Vfs.xCurrentTimeInt64 = XCurrentTimeInt64;
  sqlite3_vfs_register(&Vfs, 1);
}

// Resets Step to -1 as well, so FaultSetStep belongs after it. A PathPart longer than 255
// characters is cut, which leaves the last byte as the terminator.
void FaultArm(const FaultPlan& Plan) {
  FaultVfsInstall();
  State->Counts = FaultCounters{};
  State->Call = Plan.Call;
  State->Nth = Plan.Nth;
  State->FromNthOn = Plan.FromNthOn;
  State->Effect = Plan.Effect;
  std::memset(State->PathPart, 0, PathPartMax);
  std::strncpy(State->PathPart, Plan.PathPart.c_str(), PathPartMax - 1);
  Unsynced.clear();
}

// Leaves the counters as they are, so they can still be read afterwards.
void FaultDisarm() {
  if (!State) return;
  State->Effect = FaultEffect::None;
  State->PathPart[0] = '\0';
  Unsynced.clear();
}

void FaultSetStep(int Step) {
  FaultVfsInstall();
  State->Counts.Step = Step;
}

// The reference points into the shared mapping: it shows later counts too, those of a child
// included, and is no snapshot.
const FaultCounters& FaultCounts() {
  FaultVfsInstall();
  return State->Counts;
}

// The names follow the order of the enum, so a new kind needs its name at the same place. Kinds is
// just the count and has no name.
const char* FaultCallName(FaultCall Call) {
  static const char* Names[] = {"read", "write", "sync", "truncate", "lock"};
  return Names[static_cast<int>(Call)];
}

const char* FaultEffectName(FaultEffect Effect) {
  static const char* Names[] = {"none", "EIO", "ENOSPC", "short write", "kill", "power cut"};
  return Names[static_cast<int>(Effect)];
}

// Example: DiskFull on Write with Nth 3, FromNthOn and PathPart "-wal" gives "ENOSPC at every
// write call 3 on of files named *-wal".
std::string FaultPlanText(const FaultPlan& Plan) {
  std::string T = std::string(FaultEffectName(Plan.Effect)) + " at " +
                  (Plan.FromNthOn ? "every " : "") + FaultCallName(Plan.Call) + " call " +
                  std::to_string(Plan.Nth) + (Plan.FromNthOn ? " on" : "");
  if (!Plan.PathPart.empty()) T += " of files named *" + Plan.PathPart;
  return T;
}
