// The writer thread: LMDB's write transaction holds a mutex that only the thread which
// began it may give back, so every write transaction of the process begins, commits
// and aborts on this one thread of the engine's. The puts in between run on the
// caller's thread (the engine lock orders them with the rest), and a commit made by the
// commit timer runs here as well as one made by a call. One job at a time: every
// caller holds the engine lock.
//
// Started by the first write; a child of fork starts its own at its first write.
#include <pthread.h>

#include "recmgr/engine/concurrency/Locks.h"
#include "recmgr/engine/backends/lmdb/LmdbParts.h"

namespace recmgr::engine::lmdb {
namespace {

struct {
  pthread_mutex_t M = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Wake = PTHREAD_COND_INITIALIZER;
  pthread_cond_t Finished = PTHREAD_COND_INITIALIZER;
  const std::function<int()>* Job = nullptr;
  int Result = 0;
  bool Done = false;
  bool Running = false;
  bool Hooked = false;
} W;

void* WriterMain(void*) {
  pthread_mutex_lock(&W.M);
  for (;;) {
    while (!W.Job) pthread_cond_wait(&W.Wake, &W.M);
    const std::function<int()>* Job = W.Job;
    pthread_mutex_unlock(&W.M);
    int Rc = (*Job)();
    pthread_mutex_lock(&W.M);
    W.Result = Rc;
    W.Job = nullptr;
    W.Done = true;
    pthread_cond_signal(&W.Finished);
  }
  return nullptr;
}

// The child has no writer thread; the parent's may have held the mutex at the fork.
void AfterForkInChild() {
  pthread_mutex_init(&W.M, nullptr);
  pthread_cond_init(&W.Wake, nullptr);
  pthread_cond_init(&W.Finished, nullptr);
  W.Job = nullptr;
  W.Done = false;
  W.Running = false;
}

}  // namespace

int OnWriter(const std::function<int()>& Work) {
  if (!W.Hooked) {
    pthread_atfork(nullptr, nullptr, AfterForkInChild);
    W.Hooked = true;
  }
  if (!W.Running) {
    if (!StartEngineThread(WriterMain, nullptr)) return ENOMEM;
    W.Running = true;
  }
  pthread_mutex_lock(&W.M);
  W.Job = &Work;
  W.Done = false;
  pthread_cond_signal(&W.Wake);
  while (!W.Done) pthread_cond_wait(&W.Finished, &W.M);
  int Rc = W.Result;
  pthread_mutex_unlock(&W.M);
  return Rc;
}

}  // namespace recmgr::engine::lmdb
