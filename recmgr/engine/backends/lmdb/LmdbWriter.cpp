// The writer thread: LMDB's write transaction holds a mutex that only the thread which
// began it may give back, so every write transaction of the process begins, commits
// and aborts on this one thread of the engine's. The puts in between run on the
// caller's thread (the engine lock orders them with the rest), and a commit made by the
// commit timer runs here as well as one made by a call. One job at a time: every
// caller holds the engine lock.
//
// Started by the first write; a child of fork starts its own at its first write.
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "recmgr/engine/backends/lmdb/LmdbParts.h"
#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine::lmdb {
namespace {

// A job is posted by raising Posted and done when Finished reaches it. The waits are
// futex waits on the counters (std::atomic's): a hand-off costs one wake each way and
// no mutex between the two threads.
struct {
  std::atomic<uint32_t> Posted{0};
  std::atomic<uint32_t> Finished{0};
  const std::function<int()>* Job = nullptr;
  int Result = 0;
  uint32_t StartSeen = 0;  // Posted when the thread was started
  bool Running = false;
  bool Hooked = false;
} W;

void* WriterMain(void*) {
  uint32_t Seen = W.StartSeen;
  for (;;) {
    W.Posted.wait(Seen, std::memory_order_acquire);
    uint32_t Now = W.Posted.load(std::memory_order_acquire);
    if (Now == Seen) continue;
    W.Result = (*W.Job)();
    Seen = Now;
    W.Finished.store(Now, std::memory_order_release);
    W.Finished.notify_one();
  }
  return nullptr;
}

// The child has no writer thread; it starts its own at its first write.
void AfterForkInChild() { W.Running = false; }

}  // namespace

int OnWriter(const std::function<int()>& Work) {
  if (!W.Hooked) {
    pthread_atfork(nullptr, nullptr, AfterForkInChild);
    W.Hooked = true;
  }
  uint32_t Before = W.Posted.load(std::memory_order_relaxed);
  if (!W.Running) {
    W.StartSeen = Before;
    W.Finished.store(Before, std::memory_order_relaxed);
    if (!StartEngineThread(WriterMain, nullptr)) return ENOMEM;
    W.Running = true;
  }
  W.Job = &Work;
  uint32_t Mine = Before + 1;
  W.Posted.store(Mine, std::memory_order_release);
  W.Posted.notify_one();
  for (uint32_t Got = W.Finished.load(std::memory_order_acquire); Got != Mine;
       Got = W.Finished.load(std::memory_order_acquire))
    W.Finished.wait(Got, std::memory_order_acquire);
  return W.Result;
}

}  // namespace recmgr::engine::lmdb
