// The encrypting VFS. Every call goes to the default VFS; with a key, reads and writes
// of whole pages are opened and sealed on the way:
// - the database file: page N at offset (N-1) * page size, written and read whole;
//   only the clear header of page 1 is read in part;
// - the write-ahead log: a 32-byte header, then frames of a 24-byte header (page
//   number, checksums; in the clear) and the page. SQLite writes a frame's header and
//   its page apart and reads pages alone (the page number is then read from the
//   frame's header) or, recovering the log, whole frames. A whole frame whose page
//   does not open is handed on zeroed: its checksum fails and the log ends there, as
//   it does at a frame torn by a crash. A page read alone that does not open is an
//   error (SQLITE_IOERR_DATA): changed bytes are never handed out.
// Any other write to an encrypted file is refused, so nothing reaches the disk in the
// clear by a path not foreseen here.
#include "recmgr/engine/backends/crypt/CryptVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "recmgr/engine/backends/crypt/PageCipher.h"

namespace recmgr::engine {

namespace {

constexpr int64_t WalHeaderLen = 32;
constexpr int64_t FrameHeaderLen = 24;

struct CryptFile {
  sqlite3_file Base;
  sqlite3_file* Real;  // the default VFS's file, in the same allocation after this
  FileKey* Key;        // own copy; null: everything passes through
  const char* Name;    // a database: its name, by which its log finds it
  CryptFile* Main;     // a log: its database
  bool Wal;
  uint32_t PageSize;  // 0 until known
  uint8_t* Buf;       // one page
  int64_t HdrOff;     // the log: the frame header written last, and its page number
  uint32_t HdrPgno;
};

constexpr int FileSize = static_cast<int>((sizeof(CryptFile) + 7) / 8 * 8);

std::mutex Guard;
std::map<int, const FileKey*> Lent;
int NextSlot = 1;
std::map<const char*, CryptFile*> Mains;

sqlite3_vfs* Plain() {
  static sqlite3_vfs* V = sqlite3_vfs_find(nullptr);
  return V;
}

uint32_t BigEndian32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

CryptFile* Of(sqlite3_file* F) { return reinterpret_cast<CryptFile*>(F); }
sqlite3_file* RealOf(sqlite3_file* F) { return Of(F)->Real; }

int RealRead(CryptFile* C, void* Buf, int Amt, sqlite3_int64 Off) {
  return C->Real->pMethods->xRead(C->Real, Buf, Amt, Off);
}
int RealWrite(CryptFile* C, const void* Buf, int Amt, sqlite3_int64 Off) {
  return C->Real->pMethods->xWrite(C->Real, Buf, Amt, Off);
}

bool TakeBuffer(CryptFile* C, uint32_t PageSize) {
  if (C->PageSize == PageSize && C->Buf) return true;
  std::free(C->Buf);
  C->Buf = static_cast<uint8_t*>(std::malloc(PageSize));
  C->PageSize = C->Buf ? PageSize : 0;
  return C->Buf != nullptr;
}

// ---- The database file.

int ReadDb(CryptFile* C, void* Buf, int Amt, sqlite3_int64 Off) {
  uint32_t P = C->PageSize;
  if (P == 0) return RealRead(C, Buf, Amt, Off);  // a new file
  if (Off + Amt <= static_cast<sqlite3_int64>(ClearHeaderLen)) {
    // The clear header, as SQLite wrote it.
    int Rc = RealRead(C, Buf, Amt, Off);
    if (Rc == SQLITE_OK)
      HideSealing(1, static_cast<uint8_t*>(Buf), static_cast<std::size_t>(Amt),
                  static_cast<std::size_t>(Off), P);
    return Rc;
  }
  auto* Out = static_cast<uint8_t*>(Buf);
  if (Amt == static_cast<int>(P) && Off % P == 0) {
    int Rc = RealRead(C, Out, Amt, Off);
    if (Rc != SQLITE_OK) return Rc;  // a short read past the end comes back zeroed
    return OpenPage(*C->Key, static_cast<uint32_t>(Off / P + 1), Out, P) ? SQLITE_OK
                                                                         : SQLITE_IOERR_DATA;
  }
  // Part of a page, or of several: each opened whole.
  while (Amt > 0) {
    sqlite3_int64 Page = Off / P, In = Off % P;
    int Take = static_cast<int>(std::min<sqlite3_int64>(Amt, P - In));
    int Rc = RealRead(C, C->Buf, static_cast<int>(P), Page * P);
    if (Rc != SQLITE_OK) return Rc;
    if (!OpenPage(*C->Key, static_cast<uint32_t>(Page + 1), C->Buf, P)) return SQLITE_IOERR_DATA;
    std::memcpy(Out, C->Buf + In, static_cast<std::size_t>(Take));
    Out += Take;
    Off += Take;
    Amt -= Take;
  }
  return SQLITE_OK;
}

int WriteDb(CryptFile* C, const void* Buf, int Amt, sqlite3_int64 Off) {
  const auto* In = static_cast<const uint8_t*>(Buf);
  // A new file learns its page size from the first page written: SQLite writes whole
  // pages only (page 1 itself may come later, when the cache spills).
  bool Page = Amt >= 512 && Amt <= 65536 && (Amt & (Amt - 1)) == 0 && Off % Amt == 0;
  if (C->PageSize == 0 && Page && !TakeBuffer(C, static_cast<uint32_t>(Amt))) return SQLITE_NOMEM;
  uint32_t P = C->PageSize;
  if (P == 0 || Amt != static_cast<int>(P) || Off % P != 0) return SQLITE_IOERR_WRITE;
  // A page without room for its nonce and tag would be written in the clear.
  if (Off == 0 && In[ReserveByteAt] != PageReserve) return SQLITE_IOERR_WRITE;
  std::memcpy(C->Buf, In, P);
  SealPage(*C->Key, static_cast<uint32_t>(Off / P + 1), C->Buf, P);
  return RealWrite(C, C->Buf, Amt, Off);
}

// ---- The write-ahead log.

uint32_t LogPageSize(CryptFile* C) {
  uint32_t P = C->Main ? C->Main->PageSize : 0;
  return P && TakeBuffer(C, P) ? P : 0;
}

int ReadWal(CryptFile* C, void* Buf, int Amt, sqlite3_int64 Off) {
  uint32_t P = LogPageSize(C);
  int64_t Frame = FrameHeaderLen + P, Rel = Off - WalHeaderLen;
  auto* Out = static_cast<uint8_t*>(Buf);
  if (P == 0 || Rel < 0) return RealRead(C, Buf, Amt, Off);
  if (Amt == static_cast<int>(P) && Rel % Frame == FrameHeaderLen) {
    uint8_t Head[4];
    int Rc = RealRead(C, Head, sizeof Head, Off - FrameHeaderLen);
    if (Rc == SQLITE_OK) Rc = RealRead(C, Out, Amt, Off);
    if (Rc != SQLITE_OK) return Rc;
    return OpenPage(*C->Key, BigEndian32(Head), Out, P) ? SQLITE_OK : SQLITE_IOERR_DATA;
  }
  if (Amt == Frame && Rel % Frame == 0) {
    int Rc = RealRead(C, Out, Amt, Off);
    if (Rc != SQLITE_OK) return Rc;
    if (!OpenPage(*C->Key, BigEndian32(Out), Out + FrameHeaderLen, P))
      std::memset(Out + FrameHeaderLen, 0, P);
    return SQLITE_OK;
  }
  return RealRead(C, Buf, Amt, Off);  // the header, frame headers
}

int WriteWal(CryptFile* C, const void* Buf, int Amt, sqlite3_int64 Off) {
  uint32_t P = LogPageSize(C);
  if (P == 0) return SQLITE_IOERR_WRITE;
  const auto* In = static_cast<const uint8_t*>(Buf);
  int64_t Frame = FrameHeaderLen + P, Rel = Off - WalHeaderLen;
  if (Off == 0 && Amt == WalHeaderLen) return RealWrite(C, Buf, Amt, Off);
  if (Rel >= 0 && Rel % Frame == 0 && Amt == FrameHeaderLen) {
    C->HdrOff = Off;
    C->HdrPgno = BigEndian32(In);
    return RealWrite(C, Buf, Amt, Off);
  }
  if (Rel >= 0 && Rel % Frame == FrameHeaderLen && Amt == static_cast<int>(P)) {
    uint32_t Pgno = C->HdrPgno;
    if (C->HdrOff != Off - FrameHeaderLen) {
      uint8_t Head[4];
      int Rc = RealRead(C, Head, sizeof Head, Off - FrameHeaderLen);
      if (Rc != SQLITE_OK) return Rc;
      Pgno = BigEndian32(Head);
    }
    std::memcpy(C->Buf, In, P);
    SealPage(*C->Key, Pgno, C->Buf, P);
    return RealWrite(C, C->Buf, Amt, Off);
  }
  if (Rel >= 0 && Rel % Frame == 0 && Amt == Frame) {
    int Rc = RealWrite(C, In, static_cast<int>(FrameHeaderLen), Off);
    if (Rc != SQLITE_OK) return Rc;
    std::memcpy(C->Buf, In + FrameHeaderLen, P);
    SealPage(*C->Key, BigEndian32(In), C->Buf, P);
    return RealWrite(C, C->Buf, static_cast<int>(P), Off + FrameHeaderLen);
  }
  return SQLITE_IOERR_WRITE;
}

// ---- The file methods.

int Close(sqlite3_file* F) {
  CryptFile* C = Of(F);
  int Rc = C->Real->pMethods ? C->Real->pMethods->xClose(C->Real) : SQLITE_OK;
  {
    std::lock_guard<std::mutex> L(Guard);
    if (C->Name) Mains.erase(C->Name);
  }
  if (C->Key) FileKeyFree()(C->Key);
  std::free(C->Buf);
  C->Key = nullptr;
  C->Buf = nullptr;
  return Rc;
}

int Read(sqlite3_file* F, void* Buf, int Amt, sqlite3_int64 Off) {
  CryptFile* C = Of(F);
  if (!C->Key) return RealRead(C, Buf, Amt, Off);
  return C->Wal ? ReadWal(C, Buf, Amt, Off) : ReadDb(C, Buf, Amt, Off);
}

int Write(sqlite3_file* F, const void* Buf, int Amt, sqlite3_int64 Off) {
  CryptFile* C = Of(F);
  if (!C->Key) return RealWrite(C, Buf, Amt, Off);
  return C->Wal ? WriteWal(C, Buf, Amt, Off) : WriteDb(C, Buf, Amt, Off);
}

int Truncate(sqlite3_file* F, sqlite3_int64 Size) {
  return RealOf(F)->pMethods->xTruncate(RealOf(F), Size);
}
int Sync(sqlite3_file* F, int Flags) { return RealOf(F)->pMethods->xSync(RealOf(F), Flags); }
int Size(sqlite3_file* F, sqlite3_int64* Out) {
  return RealOf(F)->pMethods->xFileSize(RealOf(F), Out);
}
int Lock(sqlite3_file* F, int L) { return RealOf(F)->pMethods->xLock(RealOf(F), L); }
int Unlock(sqlite3_file* F, int L) { return RealOf(F)->pMethods->xUnlock(RealOf(F), L); }
int Reserved(sqlite3_file* F, int* Out) {
  return RealOf(F)->pMethods->xCheckReservedLock(RealOf(F), Out);
}
int Control(sqlite3_file* F, int Op, void* Arg) {
  return RealOf(F)->pMethods->xFileControl(RealOf(F), Op, Arg);
}
int Sector(sqlite3_file* F) { return RealOf(F)->pMethods->xSectorSize(RealOf(F)); }
int Device(sqlite3_file* F) { return RealOf(F)->pMethods->xDeviceCharacteristics(RealOf(F)); }
int ShmMap(sqlite3_file* F, int Region, int Size, int Extend, void volatile** Out) {
  return RealOf(F)->pMethods->xShmMap(RealOf(F), Region, Size, Extend, Out);
}
int ShmLock(sqlite3_file* F, int Offset, int N, int Flags) {
  return RealOf(F)->pMethods->xShmLock(RealOf(F), Offset, N, Flags);
}
void ShmBarrier(sqlite3_file* F) { RealOf(F)->pMethods->xShmBarrier(RealOf(F)); }
int ShmUnmap(sqlite3_file* F, int Delete) {
  return RealOf(F)->pMethods->xShmUnmap(RealOf(F), Delete);
}

// Version 2: the log's index, but no memory-mapped reads (they would bypass Read).
const sqlite3_io_methods Methods = {
    2,       Close,  Read,   Write,  Truncate, Sync,       Size,     Lock,    Unlock, Reserved,
    Control, Sector, Device, ShmMap, ShmLock,  ShmBarrier, ShmUnmap, nullptr, nullptr};

// ---- The VFS.

constexpr int Temporary = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                          SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

int Open(sqlite3_vfs*, sqlite3_filename Name, sqlite3_file* F, int Flags, int* OutFlags) {
  CryptFile* C = Of(F);
  std::memset(C, 0, sizeof *C);
  C->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(F) + FileSize);
  C->HdrOff = -1;
  F->pMethods = nullptr;
  const FileKey* Want = nullptr;
  CryptFile* Main = nullptr;
  {
    std::lock_guard<std::mutex> L(Guard);
    if (Flags & SQLITE_OPEN_MAIN_DB) {
      int Slot = static_cast<int>(sqlite3_uri_int64(Name, "qavkey", 0));
      if (Slot) {
        auto It = Lent.find(Slot);
        if (It == Lent.end()) return SQLITE_CANTOPEN;
        Want = It->second;
      }
    } else if (Name && (Flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL))) {
      auto It = Mains.find(sqlite3_filename_database(Name));
      if (It != Mains.end()) Main = It->second;
      // Page images of an encrypted database in a rollback journal would be clear.
      if (Main && (Flags & SQLITE_OPEN_MAIN_JOURNAL)) return SQLITE_CANTOPEN;
    }
  }
  // Only connections of encrypted databases come here; their temporary data stays in
  // memory.
  if (Flags & Temporary) return SQLITE_CANTOPEN;
  int Rc = Plain()->xOpen(Plain(), Name, C->Real, Flags, OutFlags);
  if (Rc != SQLITE_OK) return Rc;
  F->pMethods = &Methods;
  const FileKey* From = Want ? Want : Main ? Main->Key : nullptr;
  if (!From) return SQLITE_OK;
  C->Key = CopyFileKey(*From).release();
  if (!C->Key) {
    Close(F);
    F->pMethods = nullptr;
    return SQLITE_NOMEM;
  }
  if (Main) {
    C->Main = Main;
    C->Wal = true;
    return SQLITE_OK;
  }
  uint8_t Header[ClearHeaderLen];
  Rc = RealRead(C, Header, sizeof Header, 0);
  if (Rc == SQLITE_OK) {
    // A file with pages must be sealed already.
    if (!HeaderIsSealed(Header) || !TakeBuffer(C, HeaderPageSize(Header))) {
      Close(F);
      F->pMethods = nullptr;
      return SQLITE_NOTADB;
    }
  } else if (Rc != SQLITE_IOERR_SHORT_READ) {
    Close(F);
    F->pMethods = nullptr;
    return Rc;
  }
  std::lock_guard<std::mutex> L(Guard);
  C->Name = Name;
  Mains[Name] = C;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* Name, int Sync) {
  return Plain()->xDelete(Plain(), Name, Sync);
}
int Access(sqlite3_vfs*, const char* Name, int Flags, int* Out) {
  return Plain()->xAccess(Plain(), Name, Flags, Out);
}
int FullPathname(sqlite3_vfs*, const char* Name, int N, char* Out) {
  return Plain()->xFullPathname(Plain(), Name, N, Out);
}
void* DlOpen(sqlite3_vfs*, const char* Name) { return Plain()->xDlOpen(Plain(), Name); }
void DlError(sqlite3_vfs*, int N, char* Out) { Plain()->xDlError(Plain(), N, Out); }
void (*DlSym(sqlite3_vfs*, void* H, const char* Sym))(void) {
  return Plain()->xDlSym(Plain(), H, Sym);
}
void DlClose(sqlite3_vfs*, void* H) { Plain()->xDlClose(Plain(), H); }
int Randomness(sqlite3_vfs*, int N, char* Out) { return Plain()->xRandomness(Plain(), N, Out); }
int Sleep(sqlite3_vfs*, int Us) { return Plain()->xSleep(Plain(), Us); }
int CurrentTime(sqlite3_vfs*, double* Out) { return Plain()->xCurrentTime(Plain(), Out); }
int LastError(sqlite3_vfs*, int N, char* Out) { return Plain()->xGetLastError(Plain(), N, Out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* Out) {
  return Plain()->xCurrentTimeInt64(Plain(), Out);
}

sqlite3_vfs* Registered() {
  static sqlite3_vfs V = [] {
    sqlite3_vfs Out{};
    Out.iVersion = 2;
    Out.szOsFile = FileSize + Plain()->szOsFile;
    Out.mxPathname = Plain()->mxPathname;
    Out.zName = "qavcrypt";
    Out.xOpen = Open;
    Out.xDelete = Delete;
    Out.xAccess = Access;
    Out.xFullPathname = FullPathname;
    Out.xDlOpen = DlOpen;
    Out.xDlError = DlError;
    Out.xDlSym = DlSym;
    Out.xDlClose = DlClose;
    Out.xRandomness = Randomness;
    Out.xSleep = Sleep;
    Out.xCurrentTime = CurrentTime;
    Out.xGetLastError = LastError;
    Out.xCurrentTimeInt64 = CurrentTimeInt64;
    return Out;
  }();
  return &V;
}

}  // namespace

const char* CryptVfsName() {
  static const bool Done = [] {
    sqlite3_vfs* V = Registered();
    return sqlite3_vfs_register(V, 0) == SQLITE_OK;
  }();
  (void)Done;
  return "qavcrypt";
}

const char* PlainVfsName() { return Plain()->zName; }

bool IsCryptVfs(const sqlite3_vfs* V) { return V == Registered(); }

KeyLoan::KeyLoan(const FileKey& K) {
  std::lock_guard<std::mutex> L(Guard);
  Slot = NextSlot++;
  Lent[Slot] = &K;
  Param = "qavkey=" + std::to_string(Slot);
}

KeyLoan::~KeyLoan() {
  std::lock_guard<std::mutex> L(Guard);
  Lent.erase(Slot);
}

}  // namespace recmgr::engine
