// Installs the record manager and makes sure that what is uncommitted is committed
// however the program ends short of being killed: a return from main, std::exit from
// anywhere (the run-time error report returns through main), or std::terminate.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <exception>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {
void RecMgrEntryPoint(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
                      int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum);

namespace {

std::terminate_handler PreviousTerminate = nullptr;

void ForgetInChild() {
  ForgetAfterFork();
  for (const Backend* B : Backends()) B->ForgetAfterFork();
}

void CommitAtExit() {
  EngineCall Ending;
  (void)CommitEverything();
  SettleLocks();
}

[[noreturn]] void CommitAtTerminate() {
  CommitAtExit();
  if (PreviousTerminate) PreviousTerminate();
  std::abort();
}

}  // namespace
}  // namespace recmgr::engine

void RecMgrLoad() {
  using namespace recmgr::engine;
  static bool Hooked = false;
  if (!Hooked) {
    Hooked = true;
    ReadSettings();
    std::atexit(CommitAtExit);
    PreviousTerminate = std::set_terminate(CommitAtTerminate);
    HookEngineFork();  // first: its child handler still sees the parent's files
    pthread_atfork(nullptr, nullptr, ForgetInChild);
    for (const Backend* B : Backends()) B->Load();
    // A write past the file-size limit fails with a status instead of killing the
    // program, so that nothing is acknowledged that did not reach the disk.
    signal(SIGXFSZ, SIG_IGN);
  }
  RecMgrInstall(RecMgrEntryPoint);
}
