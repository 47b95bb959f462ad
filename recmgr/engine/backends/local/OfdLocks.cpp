// The lock space of a file on a local disk: byte-range locks on the record file itself.
//
// Open file description locks (F_OFD_SETLK) belong to the descriptor the file was
// opened with, so the kernel drops them when the process ends however it ends (kill -9
// included): no lock table that a dead process could leave filled. They live in the
// same lock space as SQLite's own (POSIX) locks around 1 GiB, so ours lie far above
// them, from 2^40. Closing any descriptor of the file would drop SQLite's locks: every
// lock here goes through the file's one lock descriptor.
//
// The kernel's wait (F_OFD_SETLKW) has no time limit. A wait therefore runs in a helper
// thread while the caller waits for it on a condition, with the engine lock released;
// the caller gets the lock the moment its holder lets go. When the time is up the
// caller goes, and the helper, once it gets the lock, drops it again unless this
// process has meanwhile come to hold it. One helper serves every wait for the same
// lock. A helper still waiting when its file is closed is cancelled (the kernel's wait
// is a cancellation point): its wait would keep the descriptor, and with it the file's
// open and its flock, alive. One whose wait ended meanwhile touches nothing: the
// descriptor's number may belong to another file by then.
#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "recmgr/engine/concurrency/Locks.h"
#include "recmgr/engine/backends/local/LocalFiles.h"
#include "recmgr/format/FileFormat.h"

namespace recmgr::engine {

namespace {

constexpr off_t LockBase = format::LockBase;
static_assert(LockBase + LockId::Gate == format::WriterGateByte);
constexpr off_t RecordBase = LockBase + 16;

off_t ByteOf(LockId Id) {
  return Id.What == LockId::Record ? RecordBase + Id.Pos : LockBase + Id.What;
}

struct flock Range(off_t At, short Type, off_t Len = 1) {
  struct flock L {};
  L.l_type = Type;
  L.l_whence = SEEK_SET;
  L.l_start = At;
  L.l_len = Len;
  return L;
}

struct Waiter;

// What the lock space shares with its helpers; guarded by the engine lock.
struct Book {
  int Fd = -1;
  bool Closed = false;
  std::set<off_t> Held;
  std::vector<std::shared_ptr<Waiter>> InFlight;
};

struct Waiter {
  std::shared_ptr<Book> Of;
  off_t At = 0;
  short Type = F_WRLCK;
  bool Done = false;
  bool Abandoned = false;
  int Err = 0;
  pthread_t Thread{};
  pthread_cond_t Cond;
  Waiter() { InitEngineCond(Cond); }
  ~Waiter() { pthread_cond_destroy(&Cond); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
};

void Forget(Book& B, const std::shared_ptr<Waiter>& W) {
  B.InFlight.erase(std::remove(B.InFlight.begin(), B.InFlight.end(), W), B.InFlight.end());
}

void Unlock(int Fd, off_t At, off_t Len = 1) {
  struct flock L = Range(At, F_UNLCK, Len);
  (void)fcntl(Fd, F_OFD_SETLK, &L);
}

void* WaitMain(void* Arg) {
  std::shared_ptr<Waiter> W = *static_cast<std::shared_ptr<Waiter>*>(Arg);
  delete static_cast<std::shared_ptr<Waiter>*>(Arg);
  struct flock L = Range(W->At, W->Type);
  int Rc = 0;
  do {
    Rc = fcntl(W->Of->Fd, F_OFD_SETLKW, &L);
  } while (Rc != 0 && errno == EINTR);
  int Err = Rc == 0 ? 0 : errno;
  LockEngine();
  W->Done = true;
  W->Err = Err;
  Book& B = *W->Of;
  if (W->Abandoned && !B.Closed) {
    Forget(B, W);
    if (Err == 0 && !B.Held.count(W->At)) Unlock(B.Fd, W->At);
  }
  pthread_cond_broadcast(&W->Cond);
  UnlockEngine();
  return nullptr;
}

class OfdLocks final : public LockSpace {
 public:
  explicit OfdLocks(int Fd) : B(std::make_shared<Book>()) {
    B->Fd = Fd;
    int Flags = fcntl(Fd, F_GETFL);
    Type = Flags >= 0 && (Flags & O_ACCMODE) != O_RDONLY ? F_WRLCK : F_RDLCK;
  }
  ~OfdLocks() override {
    // A helper that is not done cannot have ended: it takes the engine lock first.
    for (auto& W : B->InFlight)
      if (!W->Done) pthread_cancel(W->Thread);
    B->InFlight.clear();
    ReleaseAll();
    B->Closed = true;
  }

  Got Try(LockId Id) override {
    off_t At = ByteOf(Id);
    struct flock L = Range(At, Type);
    if (fcntl(B->Fd, F_OFD_SETLK, &L) == 0) {
      B->Held.insert(At);
      return Got::Yes;
    }
    return errno == EAGAIN || errno == EACCES ? Got::Busy : Got::Error;
  }

  Got Wait(LockId Id, int64_t DeadlineMs) override {
    Got First = Try(Id);
    if (First != Got::Busy) return First;
    off_t At = ByteOf(Id);
    std::shared_ptr<Waiter> W;
    for (auto& P : B->InFlight)
      if (P->At == At && !P->Done) W = P;
    if (!W) {
      W = std::make_shared<Waiter>();
      W->Of = B;
      W->At = At;
      W->Type = Type;
      auto* Arg = new std::shared_ptr<Waiter>(W);
      if (!StartEngineThread(WaitMain, Arg, &W->Thread)) {
        delete Arg;
        return Got::Error;
      }
      B->InFlight.push_back(W);
    }
    W->Abandoned = false;
    while (!W->Done && NowMs() < DeadlineMs) WaitEngine(W->Cond, DeadlineMs);
    if (!W->Done) {
      W->Abandoned = true;
      return Got::Timeout;
    }
    Forget(*B, W);
    if (W->Err != 0) return Got::Error;
    B->Held.insert(At);
    return Got::Yes;
  }

  void Release(LockId Id) override {
    off_t At = ByteOf(Id);
    B->Held.erase(At);
    Unlock(B->Fd, At);
  }

  void ReleaseAll() override {
    if (B->Closed) return;
    for (off_t At : {ByteOf({LockId::Turnstile}), ByteOf({LockId::Gate})}) Unlock(B->Fd, At);
    Unlock(B->Fd, RecordBase, 0);  // to the end of every possible file
    bool Closing = B->Held.count(ByteOf({LockId::Closing})) > 0;
    B->Held.clear();
    if (Closing) B->Held.insert(ByteOf({LockId::Closing}));
  }

 private:
  std::shared_ptr<Book> B;
  short Type = F_WRLCK;
};

}  // namespace

std::unique_ptr<LockSpace> MakeOfdLockSpace(int Fd) { return std::make_unique<OfdLocks>(Fd); }

}  // namespace recmgr::engine
