// The operations of the record manager, one row each: what every layer that handles
// operation codes reads (the engine's dispatch and record locks, the reference model,
// the fuzzer), so that a new operation is its code (RecMgrCodes.h), one row here, one
// handler and its tests.
//
// X(Code, Name, Scope, Access, Biases, Handler)
// - Scope: Named, the file named in the key buffer (Open, Create); OnFile, an open file
//   whose position block the call carries; Process, the record manager as a whole.
// - Access: ReadsRecord, reads a record and places the handle on it (a lock bias goes
//   with it, and it counts as the handle's next record operation); WritesRecord,
//   changes records; WritesFile, changes the file but no record; Looks, neither. Both
//   kinds of write are refused on a handle that may only read (46) and take the file's
//   writer gate for their write transaction.
// - Biases: what may be added to the code: KeyAndLocks, the key-only bias and the lock
//   biases (the Gets along a key); Locks, the lock biases; None.
// - Handler: the engine's function that serves it (Engine.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "recmgr/RecMgrCodes.h"

// clang-format off
#define RECMGR_OPERATION_TABLE(X)                                                                      \
  X(OpOpen,                 "Open",                       Named,   Looks,        None,         ServeOpen)           \
  X(OpClose,                "Close",                      OnFile,  Looks,        None,         ServeClose)          \
  X(OpInsert,               "Insert",                     OnFile,  WritesRecord, None,         ServeInsert)         \
  X(OpUpdate,               "Update",                     OnFile,  WritesRecord, None,         ServeUpdate)         \
  X(OpDelete,               "Delete",                     OnFile,  WritesRecord, None,         ServeDelete)         \
  X(OpGetEqual,             "Get Equal",                  OnFile,  ReadsRecord,  KeyAndLocks,  ServeGetKey)         \
  X(OpGetNext,              "Get Next",                   OnFile,  ReadsRecord,  KeyAndLocks,  ServeGetKey)         \
  X(OpGetPrevious,          "Get Previous",               OnFile,  ReadsRecord,  KeyAndLocks,  ServeGetKey)         \
  X(OpGetGreater,           "Get Greater",                OnFile,  ReadsRecord,  KeyAndLocks,  ServeGetKey)         \
  X(OpGetGreaterOrEqual,    "Get Greater or Equal",       OnFile,  ReadsRecord,  KeyAndLocks,  ServeGetKey)         \
  X(OpGetLess,              "Get Less",                   OnFile,  ReadsRecord,  KeyAndLocks,  ServeGetKey)         \
  X(OpGetLessOrEqual,       "Get Less or Equal",          OnFile,  ReadsRecord,  KeyAndLocks,  ServeGetKey)         \
  X(OpGetFirst,             "Get First",                  OnFile,  ReadsRecord,  KeyAndLocks,  ServeGetKey)         \
  X(OpGetLast,              "Get Last",                   OnFile,  ReadsRecord,  KeyAndLocks,  ServeGetKey)         \
  X(OpCreate,               "Create",                     Named,   Looks,        None,         ServeCreate)         \
  X(OpStat,                 "Stat",                       OnFile,  Looks,        None,         ServeStat)           \
  X(OpExtend,               "Extend",                     OnFile,  WritesFile,   None,         ServeExtend)         \
  X(OpSetDirectory,         "Set Directory",              Process, Looks,        None,         ServeSetDirectory)   \
  X(OpGetDirectory,         "Get Directory",              Process, Looks,        None,         ServeGetDirectory)   \
  X(OpBeginTran,            "Begin Transaction",          Process, Looks,        None,         ServeBeginTran)      \
  X(OpEndTran,              "End Transaction",            Process, Looks,        None,         ServeEndTran)        \
  X(OpAbortTran,            "Abort Transaction",          Process, Looks,        None,         ServeAbortTran)      \
  X(OpGetPosition,          "Get Position",               OnFile,  Looks,        None,         ServeGetPosition)    \
  X(OpGetDirect,            "Get Direct",                 OnFile,  ReadsRecord,  Locks,        ServeGetDirect)      \
  X(OpStepNext,             "Step Next",                  OnFile,  ReadsRecord,  Locks,        ServeStep)           \
  X(OpStop,                 "Stop",                       Process, Looks,        None,         ServeStop)           \
  X(OpVersion,              "Version",                    Process, Looks,        None,         ServeVersion)        \
  X(OpUnlock,               "Unlock",                     OnFile,  Looks,        None,         ServeUnlock)         \
  X(OpReset,                "Reset",                      Process, Looks,        None,         ServeReset)          \
  X(OpSetOwner,             "Set Owner",                  OnFile,  WritesFile,   None,         ServeSetOwner)       \
  X(OpClearOwner,           "Clear Owner",                OnFile,  WritesFile,   None,         ServeClearOwner)     \
  X(OpCreateIndex,          "Create Supplemental Index",  OnFile,  WritesFile,   None,         ServeCreateIndex)    \
  X(OpDropIndex,            "Drop Supplemental Index",    OnFile,  WritesFile,   None,         ServeDropIndex)      \
  X(OpStepFirst,            "Step First",                 OnFile,  ReadsRecord,  Locks,        ServeStep)           \
  X(OpStepLast,             "Step Last",                  OnFile,  ReadsRecord,  Locks,        ServeStep)           \
  X(OpStepPrevious,         "Step Previous",              OnFile,  ReadsRecord,  Locks,        ServeStep)           \
  X(OpGetNextExtended,      "Get Next Extended",          OnFile,  Looks,        None,         ServeExtended)       \
  X(OpGetPreviousExtended,  "Get Previous Extended",      OnFile,  Looks,        None,         ServeExtended)       \
  X(OpStepNextExtended,     "Step Next Extended",         OnFile,  Looks,        None,         ServeExtended)       \
  X(OpStepPreviousExtended, "Step Previous Extended",     OnFile,  Looks,        None,         ServeExtended)       \
  X(OpInsertExtended,       "Insert Extended",            OnFile,  WritesRecord, None,         ServeInsertExtended) \
  X(OpFileServices,         "File Services",              Named,   Looks,        None,         ServeFileServices)
// clang-format on

namespace recmgr::ops {

enum class Scope : uint8_t { Named, OnFile, Process };
enum class Access : uint8_t { Looks, ReadsRecord, WritesRecord, WritesFile };
enum class Biases : uint8_t { None, Locks, KeyAndLocks };

// The facts of one operation, without its handler.
struct Operation {
  int16_t Code = -1;
  std::string_view Name;
  Scope Where = Scope::Process;
  Access Does = Access::Looks;
  Biases Takes = Biases::None;

  constexpr bool Known() const { return Code >= 0; }
  constexpr bool OnFile() const { return Where == Scope::OnFile; }
  constexpr bool Writes() const {
    return Does == Access::WritesRecord || Does == Access::WritesFile;
  }
  // A record operation: a single lock goes with the handle's next one that succeeds.
  constexpr bool OnRecord() const {
    return Does == Access::ReadsRecord || Does == Access::WritesRecord;
  }
  constexpr bool TakesLocks() const { return Takes != Biases::None; }
  constexpr bool TakesKeyOnly() const { return Takes == Biases::KeyAndLocks; }
};

#define RECMGR_OPERATION_ROW(Code, Name, S, A, B, Handler) \
  Operation{Code, Name, Scope::S, Access::A, Biases::B},
inline constexpr Operation Operations[] = {RECMGR_OPERATION_TABLE(RECMGR_OPERATION_ROW)};
#undef RECMGR_OPERATION_ROW

inline constexpr Operation UnknownOperation{};

// Where each code's row stands (codes below the first lock bias; NoRow: none).
inline constexpr std::size_t NoRow = std::size(Operations);
inline constexpr auto RowIndex = [] {
  std::array<uint8_t, LockBiasStep> Out{};
  for (auto& I : Out) I = static_cast<uint8_t>(NoRow);
  for (std::size_t I = 0; I < std::size(Operations); ++I)
    Out[static_cast<std::size_t>(Operations[I].Code)] = static_cast<uint8_t>(I);
  return Out;
}();

// The index of a code's row (without its biases), or NoRow.
constexpr std::size_t RowOf(int Code) {
  return Code >= 0 && Code < LockBiasStep ? RowIndex[static_cast<std::size_t>(Code)] : NoRow;
}

// The row of a code without its biases; an unknown row (Known() false) for any other.
constexpr const Operation& Find(int Code) {
  std::size_t I = RowOf(Code);
  return I == NoRow ? UnknownOperation : Operations[I];
}

constexpr bool InCodeOrder() {
  for (std::size_t I = 1; I < std::size(Operations); ++I)
    if (Operations[I].Code <= Operations[I - 1].Code || Operations[I].Code >= LockBiasStep)
      return false;
  return true;
}
static_assert(InCodeOrder(), "the table lists its codes in order, each below 100");

// One row for each code of RecMgrCodes.h, and none for another.
constexpr bool EveryCodeHasItsRow() {
  if (std::size(Operations) != std::size(OperationCodes)) return false;
  for (std::size_t I = 0; I < std::size(Operations); ++I)
    if (Operations[I].Code != OperationCodes[I]) return false;
  return true;
}
static_assert(EveryCodeHasItsRow(), "the table has a row for every operation code");

// A code as a caller sends it, split into its operation, the key-only form and the lock
// kind (0 none, 1 to 4). False for a code that is no operation: a bias where the row
// takes none, or no row.
struct Decoded {
  int16_t Op = 0;
  bool KeyOnly = false;
  int Lock = 0;
};
constexpr bool Decode(int Code, Decoded& Out) {
  if (Code < 0) return false;
  int Base = Code % LockBiasStep, Lock = Code / LockBiasStep;
  if (Lock > MaxLockKind) return false;
  bool KeyOnly = Base >= BiasKeyOnly && Find(Base - BiasKeyOnly).TakesKeyOnly();
  if (KeyOnly) Base -= BiasKeyOnly;
  const Operation& Row = Find(Base);
  if (!Row.Known() || (Lock && !Row.TakesLocks())) return false;
  Out = Decoded{static_cast<int16_t>(Base), KeyOnly, Lock};
  return true;
}

// The name of the operation a code asks for, biases aside; "unknown" for no operation.
constexpr std::string_view NameOf(int Code) {
  Decoded D;
  return Decode(Code, D) ? Find(D.Op).Name : std::string_view("unknown");
}
}  // namespace recmgr::ops
