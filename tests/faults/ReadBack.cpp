#include "tests/faults/ReadBack.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "recmgr/RecMgrCodes.h"
#include "tests/recmgr/RmTest.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

FileContent ReadBack(const std::string& Name, const std::vector<int>& KeyLens) {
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
  for (const char* Suffix : {"-wal", "-shm"})
    if (fs::exists(Path + Suffix)) fs::copy_file(Path + Suffix, Target + Suffix, Ec);
  sqlite3* Db = nullptr;
  bool Ok = false;
  if (sqlite3_open_v2(Target.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Q = nullptr;
    if (sqlite3_prepare_v2(Db, "PRAGMA integrity_check", -1, &Q, nullptr) == SQLITE_OK &&
        sqlite3_step(Q) == SQLITE_ROW)
      Ok = std::string(reinterpret_cast<const char*>(sqlite3_column_text(Q, 0))) == "ok";
    sqlite3_finalize(Q);
  }
  sqlite3_close(Db);
  return Ok;
}

bool HoleTestsWanted() {
  const char* V = std::getenv("QAV_HOLE_TESTS");
  return V && std::string(V) == "1";
}
