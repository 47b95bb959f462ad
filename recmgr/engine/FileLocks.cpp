// Byte-range locks on a record file, and waits for them with a time limit.
//
// Open file description locks (F_OFD_SETLK) belong to the descriptor a file was
// opened with, so the kernel drops them when the process ends however it ends. They
// live in the same lock space as SQLite's own (POSIX) locks around 1 GiB, so ours lie
// far above them, from 2^40. Note that closing any descriptor of the file would drop
// SQLite's locks: every lock here goes through the file's one lock descriptor.
//
// The kernel's wait (F_OFD_SETLKW) has no time limit. A wait therefore runs in a
// helper thread while the caller waits for it on a condition, with the engine lock
// released; the caller gets the range the moment its holder lets go. When the time is
// up the caller goes, and the helper, once it gets the range, drops it again unless
// this process has meanwhile come to hold it. One helper serves every wait for the
// same range.
#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "recmgr/engine/Locks.h"

namespace {

constexpr off_t LockBase = off_t{1} << 40;
constexpr off_t RecordBase = LockBase + 16;

struct Waiter {
  int Fd = -1;
  off_t At = 0;
  short Type = F_WRLCK;
  // Guarded by the engine lock.
  bool Done = false;
  bool Abandoned = false;
  int Err = 0;
  pthread_cond_t Cond;
  Waiter() { InitEngineCond(Cond); }
  ~Waiter() { pthread_cond_destroy(&Cond); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
};

using WaiterList = std::vector<std::shared_ptr<Waiter>>;
// Guarded by the engine lock; never destroyed (a helper may outlive static destruction).
WaiterList* InFlight = new WaiterList;

struct flock Range(off_t At, short Type) {
  struct flock L{};
  L.l_type = Type;
  L.l_whence = SEEK_SET;
  L.l_start = At;
  L.l_len = 1;
  return L;
}

void Forget(const std::shared_ptr<Waiter>& W) {
  InFlight->erase(std::remove(InFlight->begin(), InFlight->end(), W), InFlight->end());
}

void* WaitMain(void* Arg) {
  std::shared_ptr<Waiter> W = *static_cast<std::shared_ptr<Waiter>*>(Arg);
  delete static_cast<std::shared_ptr<Waiter>*>(Arg);
  struct flock L = Range(W->At, W->Type);
  int Rc = 0;
  do {
    Rc = fcntl(W->Fd, F_OFD_SETLKW, &L);
  } while (Rc != 0 && errno == EINTR);
  int Err = Rc == 0 ? 0 : errno;
  LockEngine();
  W->Done = true;
  W->Err = Err;
  if (W->Abandoned) {
    Forget(W);
    if (Err == 0 && !KernelLockWanted(W->Fd, W->At)) ReleaseRange(W->Fd, W->At);
  }
  pthread_cond_broadcast(&W->Cond);
  UnlockEngine();
  return nullptr;
}

}  // namespace

off_t TurnstileByte() { return LockBase; }
off_t GateByte() { return LockBase + 1; }
off_t RecordByte(int64_t Pos) { return RecordBase + Pos; }

Got TryRange(int Fd, off_t At, short Type) {
  struct flock L = Range(At, Type);
  if (fcntl(Fd, F_OFD_SETLK, &L) == 0) return Got::Yes;
  return errno == EAGAIN || errno == EACCES ? Got::Busy : Got::Error;
}

void ReleaseRange(int Fd, off_t At) {
  struct flock L = Range(At, F_UNLCK);
  fcntl(Fd, F_OFD_SETLK, &L);
}

Got WaitRange(int Fd, off_t At, short Type, int64_t DeadlineMs) {
  Got First = TryRange(Fd, At, Type);
  if (First != Got::Busy) return First;
  std::shared_ptr<Waiter> W;
  for (auto& P : *InFlight)
    if (P->Fd == Fd && P->At == At && P->Type == Type && !P->Done) W = P;
  if (!W) {
    W = std::make_shared<Waiter>();
    W->Fd = Fd;
    W->At = At;
    W->Type = Type;
    auto* Arg = new std::shared_ptr<Waiter>(W);
    pthread_t T;
    if (pthread_create(&T, nullptr, WaitMain, Arg) != 0) {
      delete Arg;
      return Got::Error;
    }
    pthread_detach(T);
    InFlight->push_back(W);
  }
  W->Abandoned = false;
  while (!W->Done && NowMs() < DeadlineMs) WaitEngine(W->Cond, DeadlineMs);
  if (!W->Done) {
    W->Abandoned = true;
    return Got::Timeout;
  }
  Forget(W);
  return W->Err == 0 ? Got::Yes : Got::Error;
}

void ForgetWaitsAfterFork() {
  // The helpers are the parent's; their records are left alone.
  InFlight = new WaiterList;
}
