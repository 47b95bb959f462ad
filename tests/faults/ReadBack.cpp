/*
 * Opens a record file in verify mode, then collects its records by position and by key; a separate
 * check lets SQLite judge a copy.
 */
#include "tests/faults/ReadBack.h"

#include <filesystem>

#include "recmgr/RecMgrCodes.h"
#include "tests/recmgr/RmTest.h"
#include "tests/support/SqliteCheck.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

FileContent ReadBack(const std::string& Dir, const std::string& Name,
                     const std::vector<int>& KeyLens) {
  // The destructor restores the working directory on the early return too; F, declared later, is
  // destroyed before that happens.
  struct InDir {
    fs::path Before = fs::current_path();
    explicit InDir(const std::string& D) { fs::current_path(D); }
    ~InDir() { fs::current_path(Before); }
  } In(Dir);
  FileContent C;
  RmFile F;
  C.VerifyStatus = F.Open(Name, OpenVerify);
  if (C.VerifyStatus != StOk) return C;
  std::string R;
  for (int16_t St = F.Step(OpStepFirst, R); St == StOk; St = F.Step(OpStepNext, R))
    C.Physical.push_back(R);
  for (std::size_t K = 0; K < KeyLens.size(); ++K)
    C.ByKey.push_back(Scan(F, static_cast<int16_t>(K), KeyLens[K]));
  F.Close();
  return C;
}

bool SqliteReadsIt(const std::string& Path) {
  TempDir Copy;
  std::string Target = Copy / "copy.db";
  std::error_code Ec;
  fs::copy_file(Path, Target, Ec);
  if (Ec) return false;
  // The companions take the copy's name, as in copy.db-wal, because SQLite looks for them beside
  // the database under that name.
  for (const char* Suffix : {"-wal", "-shm"})
    if (fs::exists(Path + Suffix)) fs::copy_file(Path + Suffix, Target + Suffix, Ec);
  return SqliteIntegrityOk(Target, false);
}
