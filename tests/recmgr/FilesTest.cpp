// Open, Close, Create and Stat: names, modes, bad specifications, and files that are
// not record files (which must answer 30 and stay exactly as they were).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/recmgr/RmTest.h"
#include "tests/support/Nobody.h"

namespace fs = std::filesystem;

namespace {

// Records are 8 bytes on 512-byte pages with one key on bytes 1 to 4. Flags 0 allow no duplicates,
// so a second record with the same first four bytes is refused.
std::string TinySpec() { return FileSpecBytes(8, 512, 1) + KeySpecBytes(1, 4, 0); }
// The same with a case-insensitive key, whose entries lie in a table of their own.
std::string TinyTableSpec() {
  return FileSpecBytes(8, 512, 1) + KeySpecBytes(1, 4, KfNoCase | KfExtendedType, KtString);
}

// Changes a file through SQLite itself, past the record manager. The path goes to the file system
// as written, so its letter case must match the real name. sqlite3_open makes a database that does
// not exist yet, which is how foreign.dat comes about. A failed ASSERT leaves this helper but not
// the test that called it.
void SqliteExec(const std::string& Path, const char* Sql) {
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &Db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(Db);
  sqlite3_close(Db);
}

// A record file holding a few hundred records, closed.
void MakeFilledFile(const std::string& Name, const std::string& Spec = TinySpec()) {
  ASSERT_EQ(RmCreate(Name, Spec), StOk);
  RmFile F;
  ASSERT_EQ(F.Open(Name), StOk);
  // Keys run from "0000" to "0399", all different, as the key takes no duplicates. B has room for
  // the eight characters and the zero snprintf adds, and just the eight go into the record.
  for (int I = 0; I < 400; ++I) {
    char B[9];
    snprintf(B, sizeof B, "%04dabcd", I);
    ASSERT_EQ(F.Insert(std::string(B, 8)), StOk);
  }
  ASSERT_EQ(F.Close(), StOk);
}

}  // namespace

TEST_F(RmTestLocal, NamesResolveLikeDos) {
  fs::create_directories("Sub/Deeper");
  // The directories are Sub and Deeper, so this needs both parts matched without regard to case,
  // and both kinds of slash taken as separators in one name.
  ASSERT_EQ(RmCreate("sub\\deeper/new.dat", TinySpec()), StOk);
  EXPECT_TRUE(fs::exists("Sub/Deeper/NEW.DAT"));  // new names in upper case
  RmFile F;
  EXPECT_EQ(F.Open("SUB/DEEPER\\new.DAT"), StOk);
  EXPECT_EQ(F.Close(), StOk);

  // An existing lower-case name is found, and replaced in place.
  fs::rename("Sub/Deeper/NEW.DAT", "Sub/Deeper/lower.dat");
  EXPECT_EQ(F.Open("sub\\deeper\\LOWER.DAT"), StOk);
  EXPECT_EQ(F.Close(), StOk);
  EXPECT_EQ(RmCreate("sub\\deeper\\LOWER.DAT", TinySpec()), StOk);
  EXPECT_TRUE(fs::exists("Sub/Deeper/lower.dat"));
  // A case-sensitive file system could hold both names, so finding lower.dat is not enough: the
  // replacement must not have made a second file beside it.
  EXPECT_FALSE(fs::exists("Sub/Deeper/LOWER.DAT"));

  // Drives map through RECMGR_DRIVE_X.
  setenv("RECMGR_DRIVE_Q", (Dir.Path() / "Sub").c_str(), 1);
  // The drive stands for Sub itself, so the rest of the path starts at deeper. A small q finds the
  // variable named with a capital Q.
  EXPECT_EQ(F.Open("q:\\deeper\\lower.dat"), StOk);
  EXPECT_EQ(F.Close(), StOk);
  unsetenv("RECMGR_DRIVE_Q");
  // The same name opened a moment ago, so the mapping must be looked up at each open and not
  // remembered from the first.
  EXPECT_EQ(F.Open("q:\\deeper\\lower.dat"), StBadFileName);

  // The name ends at the first blank or zero byte.
  std::string Data(768, ' '), Key = std::string("sub/deeper/lower.dat\0junk", 25);
  EXPECT_EQ(F.Call(OpenNormal, Data, Key, 0, 0), StOk);
  EXPECT_EQ(F.Close(), StOk);
}

TEST_F(RmTest, OpenStatuses) {
  ASSERT_EQ(RmCreate("here.dat", TinySpec()), StOk);
  fs::create_directory("adir");
  struct Case {
    std::string Name;
    int16_t Status;
  };
  // An empty or blank name and a drive without a mapping give 11. A well-formed name that leads to
  // no file gives 12, and so does one that leads to a directory. The last case counts on
  // RECMGR_DRIVE_Z being unset.
  for (const Case& C : std::vector<Case>{{"", 11},
                                         {"   ", 11},
                                         {"missing.dat", 12},
                                         {"nodir\\here.dat", 12},
                                         {"adir", 12},
                                         {"Z:here.dat", 11}}) {
    RmFile F;
    EXPECT_EQ(F.Open(C.Name), C.Status) << "'" << C.Name << "'";
  }
  // A position block of the wrong length cannot be opened; an unknown mode opens as
  // normal.
  RmFile Short;
  Short.Pos = std::string(100, ' ');
  EXPECT_EQ(Short.Open("here.dat"), StPosBlockLength);
  for (int16_t Mode : {int16_t{1}, int16_t{-5}}) {
    RmFile F;
    EXPECT_EQ(F.Open("here.dat", Mode), StOk);
    // Both rounds insert the key "abcd" into the same file. Mode 1 stores it and gets 0; mode -5
    // then meets the stored record and gets 5 for the duplicate. A 5 also shows that the second
    // open accepts writes, since a read-only one would answer StAccessDenied.
    EXPECT_EQ(F.Insert(Rec("abcd", 8)), Mode == 1 ? 0 : 5);
    EXPECT_EQ(F.Close(), StOk);
  }
}

TEST_F(RmTest, PositionBlocksWithoutALiveTokenGive3) {
  ASSERT_EQ(RmCreate("here.dat", TinySpec()), StOk);
  RmFile Never;
  std::string Data(8, '\0'), Key(4, ' ');
  EXPECT_EQ(Never.Call(OpGetFirst, Data, Key, 0), StNotOpen);
  RmFile F;
  ASSERT_EQ(F.Open("here.dat"), StOk);
  // Saved before the Close, so that it can be put back once the same file is open again. The old
  // token must not reach the new handle, although file and block are the same.
  std::string Kept = F.Pos;
  ASSERT_EQ(F.Close(), StOk);
  EXPECT_EQ(F.Call(OpGetFirst, Data, Key, 0), StNotOpen);  // closed
  ASSERT_EQ(F.Open("here.dat"), StOk);
  F.Pos = Kept;  // an old token of a closed handle
  EXPECT_EQ(F.Call(OpGetFirst, Data, Key, 0), StNotOpen);
  RmFile G;
  ASSERT_EQ(G.Open("here.dat"), StOk);
  for (std::size_t At : {0u, 5u, 9u, 13u}) {  // any byte of the token spoilt
    RmFile Spoilt = G;
    // Flipping one bit with XOR is sure to change the byte, whatever it held. The change is made
    // in a copy, so G keeps its own block intact.
    Spoilt.Pos[At] = static_cast<char>(Spoilt.Pos[At] ^ 0x20);
    EXPECT_EQ(Spoilt.Call(OpGetFirst, Data, Key, 0), StNotOpen) << At;
  }
  RmFile Cut = G;
  // A short block counts as not open for a Get, whereas Open answers StPosBlockLength for one.
  Cut.Pos.resize(127);
  EXPECT_EQ(Cut.Call(OpGetFirst, Data, Key, 0), StNotOpen);
  // The file is empty, so end of file is the answer of a Get that did reach it. The calls with
  // spoilt blocks have not disturbed G's handle.
  EXPECT_EQ(G.Call(OpGetFirst, Data, Key, 0), StEndOfFile);  // the real one still works
  ASSERT_EQ(G.Close(), StOk);
}

// An Open on a position block that is still open is refused (41) and changes nothing:
// the block still names its handle, which keeps its locks and goes on working.
TEST_F(RmTest, AnOpenOnABlockStillOpenIsRefusedAndTheOpenHandleGoesOn) {
  ASSERT_EQ(RmCreate("here.dat", TinySpec()), StOk);
  ASSERT_EQ(RmCreate("other.dat", TinySpec()), StOk);
  RmFile F, G;
  ASSERT_EQ(F.Open("here.dat"), StOk);
  ASSERT_EQ(F.Insert("AAAArec1"), StOk);
  std::string Key(4, ' '), Rec;
  ASSERT_EQ(F.Get(OpGetFirst + 300, 0, Key, Rec), StOk);  // a lock that stays
  ASSERT_EQ(G.Open("here.dat"), StOk);
  std::string Block = F.Pos;
  for (const char* Name : {"here.dat", "other.dat", "missing.dat"})
    for (int16_t Mode : {int16_t{0}, int16_t{-2}, int16_t{-4}}) {
      // With three names and three modes, all nine tries must give the same status. A free block
      // would get 12 for missing.dat, so the block has to be checked before the name is looked up.
      EXPECT_EQ(F.Open(Name, Mode), StNotAllowed) << Name << " mode " << Mode;
      EXPECT_EQ(F.Pos, Block) << Name << " mode " << Mode;
    }
  EXPECT_EQ(G.Get(OpGetFirst + 200, 0, Key, Rec), StRecordInUse);  // still F's
  EXPECT_EQ(F.Get(OpGetFirst, 0, Key, Rec), StOk);
  // Close gives up F's lock, and the same Get by G that was just refused now succeeds.
  ASSERT_EQ(F.Close(), StOk);
  EXPECT_EQ(G.Get(OpGetFirst + 200, 0, Key, Rec), StOk);
  // Closed, the block opens again.
  ASSERT_EQ(F.Open("other.dat"), StOk);
  EXPECT_EQ(F.Close(), StOk);
  EXPECT_EQ(G.Close(), StOk);
}

TEST_F(RmTest, ModesReadOnlyExclusiveVerify) {
  MakeFilledFile("m.dat");
  RmFile Ro;
  ASSERT_EQ(Ro.Open("m.dat", OpenReadOnly), StOk);
  EXPECT_EQ(Ro.Insert("zzzzzzzz"), StAccessDenied);
  std::string Key(4, ' '), Got;
  // This makes a record current and fills Got, so the Update and Delete that follow are refused
  // because of the mode and not for want of a position.
  EXPECT_EQ(Ro.Get(OpGetFirst, 0, Key, Got), StOk);
  EXPECT_EQ(Ro.Update(Got), StAccessDenied);
  EXPECT_EQ(Ro.Delete(), StAccessDenied);
  RmFile Ex;
  // Even a read-only handle in the same program stands in the way of an exclusive open. The
  // refusal leaves Ex's block free, and it opens with the same block once Ro is closed.
  EXPECT_EQ(Ex.Open("m.dat", OpenExclusive), StIncompatibleMode);  // others have it open
  ASSERT_EQ(Ro.Close(), StOk);
  ASSERT_EQ(Ex.Open("m.dat", OpenExclusive), StOk);
  RmFile Other;
  EXPECT_EQ(Other.Open("m.dat"), StFileInUse);
  EXPECT_EQ(RmCreate("m.dat", TinySpec()), StFileInUse);  // open files are not replaced
  ASSERT_EQ(Ex.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("m.dat", OpenVerify), StOk);
  // All 400 records are still there, so neither the refused writes nor the refused Create touched
  // the file.
  EXPECT_EQ(Scan(V, 0, 4).size(), 400u);
  ASSERT_EQ(V.Close(), StOk);
}

TEST_F(RmTestLocal, FilesThatAreNotRecordFilesGive30AndStayAsTheyWere) {
  MakeFilledFile("good.dat");
  // The real name is in upper case because Create made it so, and this helper is given the name on
  // disk. MakeFilledFile has closed the file, so the copies below start from a file nobody has
  // open.
  std::string Good = ReadFileBytes("GOOD.DAT");
  // The damage done to a copy further down begins at byte 8192, so the file has to reach past it.
  ASSERT_GT(Good.size(), 8192u);

  WriteFileBytes("text.dat", "just some text, not a database\n");
  WriteFileBytes("empty.dat", "");
  WriteFileBytes("cut.dat", Good.substr(0, Good.size() / 2));
  WriteFileBytes("header.dat", Good.substr(0, 100));
  SqliteExec("foreign.dat", "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  WriteFileBytes("version.dat", Good);
  // The format number is kept in user_version, and 99 is not one the record manager knows.
  SqliteExec("version.dat", "PRAGMA user_version = 99");
  WriteFileBytes("nometa.dat", Good);
  SqliteExec("nometa.dat", "DELETE FROM recfile");
  WriteFileBytes("badspec.dat", Good);
  // Two bytes cannot hold even the 16 bytes of a file specification.
  SqliteExec("badspec.dat", "UPDATE recfile SET spec = x'0102'");
  WriteFileBytes("badkeys.dat", Good);
  // A plain key has its value in a column of the record's own row, here s0, so a NULL there no
  // longer agrees with the record's bytes.
  SqliteExec("badkeys.dat", "UPDATE records SET s0 = NULL WHERE pos = 7");
  MakeFilledFile("table.dat", TinyTableSpec());
  std::string Table = ReadFileBytes("TABLE.DAT");
  WriteFileBytes("tablekey.dat", Table);
  // Here the key has a table of its own, and it can go wrong in two ways: an entry with the wrong
  // value, or, in nokey.dat, a record with no entry.
  SqliteExec("tablekey.dat", "UPDATE key0 SET k = x'00' WHERE pos = 7");
  WriteFileBytes("nokey.dat", Table);
  SqliteExec("nokey.dat", "DELETE FROM key0 WHERE pos = 9");
  WriteFileBytes("texttype.dat", Good);
  // The cast keeps the bytes and changes their SQLite type from blob to text, so it is the type
  // that must give the row away.
  SqliteExec("texttype.dat", "UPDATE records SET data = CAST(data AS TEXT) WHERE pos = 5");
  WriteFileBytes("badsum.dat", Good);
  SqliteExec("badsum.dat", "UPDATE records SET sum = sum + 1 WHERE pos = 11");
  std::string Damaged = Good;  // a page in the middle overwritten
  for (std::size_t I = 4096 * 2; I < 4096 * 2 + 600; ++I) Damaged[I] = '\x5a';
  WriteFileBytes("damaged.dat", Damaged);

  struct Case {
    const char* Name;
    int16_t Mode;
  };
  // Files that are wrong as a whole, or in their version or specification, must fail a plain open
  // with mode 0. Faults inside single rows or pages are tried with mode -3, because a plain open
  // can accept a file with a damaged record.
  for (const Case& C : std::vector<Case>{{"text.dat", 0},
                                         {"empty.dat", 0},
                                         {"cut.dat", 0},
                                         {"header.dat", 0},
                                         {"foreign.dat", 0},
                                         {"version.dat", 0},
                                         {"nometa.dat", 0},
                                         {"badspec.dat", 0},
                                         {"badkeys.dat", -3},
                                         {"tablekey.dat", -3},
                                         {"nokey.dat", -3},
                                         {"texttype.dat", -3},
                                         {"badsum.dat", -3},
                                         {"damaged.dat", -3}}) {
    // Read after the SQLite edits and right before the open, so a difference afterwards can come
    // from nothing but the refused open.
    std::string Before = ReadFileBytes(C.Name);
    RmFile F;
    EXPECT_EQ(F.Open(C.Name, C.Mode), StNotRecordFile) << C.Name;
    EXPECT_EQ(ReadFileBytes(C.Name), Before) << C.Name;
    // Nothing is left beside a refused file.
    for (const char* Suffix : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(fs::exists(std::string(C.Name) + Suffix)) << C.Name << Suffix;
  }
  RmFile F;
  // The unchanged original passes the full check, so the copies of it were refused for what was
  // done to them.
  EXPECT_EQ(F.Open("good.dat", OpenVerify), StOk);
  EXPECT_EQ(F.Close(), StOk);
}

TEST_F(RmTestLocal, UnreadableFileGives46) {
  ASSERT_EQ(RmCreate("locked.dat", TinySpec()), StOk);
  ASSERT_EQ(chmod("LOCKED.DAT", 0), 0);
  // Permissions bind every user but root: as root, the open is tried as the user nobody.
  OpenToNobody(Dir.Path());
  EXPECT_EQ(AsNobody([] { return RmFile().Open("locked.dat"); }), StAccessDenied);
}

TEST_F(RmTest, CreateRefusesOrReplaces) {
  MakeFilledFile("c.dat");
  // With -1 an existing file is kept and reported. The default, used further down, replaces it
  // unless it is open.
  EXPECT_EQ(RmCreate("c.dat", TinySpec(), -1), StFileExists);
  RmFile F;
  ASSERT_EQ(F.Open("c.dat"), StOk);
  EXPECT_EQ(Scan(F, 0, 4).size(), 400u);  // untouched
  EXPECT_EQ(RmCreate("c.dat", TinySpec()), StFileInUse);
  ASSERT_EQ(F.Close(), StOk);
  EXPECT_EQ(RmCreate("c.dat", TinySpec()), StOk);
  ASSERT_EQ(F.Open("c.dat"), StOk);
  EXPECT_EQ(Scan(F, 0, 4).size(), 0u);  // replaced by an empty file
  ASSERT_EQ(F.Close(), StOk);
  EXPECT_EQ(RmCreate("new.dat", TinySpec(), -1), StOk);
  EXPECT_EQ(RmCreate("", TinySpec()), StBadFileName);
  // Leaving here also skips the directory listing at the end, which has a meaning for local files
  // alone.
  if (OnServerBackend()) return;  // a server drive has no directories
  EXPECT_EQ(RmCreate("nodir/x.dat", TinySpec()), StCreateIo);
  fs::create_directory("ADIR");
  EXPECT_EQ(RmCreate("adir", TinySpec()), StCreateIo);
  // Nothing but the record files is left behind.
  for (auto& E : fs::directory_iterator(Dir.Path()))
    EXPECT_TRUE(E.path().filename() == "C.DAT" || E.path().filename() == "NEW.DAT" ||
                E.path().filename() == "ADIR")
        << E.path();
}

TEST_F(RmTest, CreateChecksTheSpecificationInOrder) {
  // A type other than 0 also sets flag 256, which marks the type as given. Calls without a type
  // describe a plain key.
  auto Key = [](int Pos, int Len, int Flags = 0, int Type = 0) {
    return KeySpecBytes(Pos, Len, Flags | (Type ? 256 : 0), Type);
  };
  // The table is 1 + 8 + 256 = 265 bytes. The "bad collation" case has the same length but starts
  // with 'x', so it fails for its content with 48 and not for missing bytes with 22.
  std::string Acs = std::string(1, '\xAC') + "ACSNAME1" + std::string(256, '\0');
  std::string ManyKeys;
  // All 25 key specifications are supplied, so the answer is 26 for too many keys and not 22 for a
  // short buffer.
  for (int I = 0; I < 25; ++I) ManyKeys += Key(1, 2);
  struct Case {
    const char* What;
    std::string Spec;
    int16_t Status;
  };
  // Where a specification has two faults, the status shows which check comes first: record length
  // 2 on page size 1000 gives 24, not 28. Page size 4608 is 9 times 512, so it fails for being too
  // large. A key at 6 of length 4 ends at byte 9 of an 8-byte record. Flag 16 joins a key to the
  // next segment, making 200 + 100 = 300 bytes, over 255. Segments of one key must agree on flag
  // 1, duplicates.
  std::vector<Case> Cases = {
      {"short file spec", FileSpecBytes(8, 512, 0).substr(0, 15), 22},
      {"key spec missing", FileSpecBytes(8, 512, 2) + Key(1, 4), 22},
      {"segment missing", FileSpecBytes(8, 512, 1) + Key(1, 2, 16), 22},
      {"collation missing", FileSpecBytes(8, 512, 1) + Key(1, 4, 32), 22},
      {"page size 500", FileSpecBytes(8, 500, 1) + Key(1, 4), 24},
      {"page size 4608", FileSpecBytes(8, 4608, 1) + Key(1, 4), 24},
      {"page size and record length", FileSpecBytes(2, 1000, 1) + Key(1, 1), 24},
      {"record length 3", FileSpecBytes(3, 512, 1) + Key(1, 1), 28},
      {"record past the page", FileSpecBytes(505, 512, 1) + Key(1, 4), 28},
      {"25 keys", FileSpecBytes(8, 512, 25) + ManyKeys, 26},
      {"key position 0", FileSpecBytes(8, 512, 1) + Key(0, 4), 27},
      {"key past the record", FileSpecBytes(8, 512, 1) + Key(6, 4), 27},
      {"key length 0", FileSpecBytes(8, 512, 1) + Key(1, 0), 29},
      {"integer 3", FileSpecBytes(8, 512, 1) + Key(1, 3, 0, 1), 29},
      {"float 2", FileSpecBytes(8, 512, 1) + Key(1, 2, 0, 2), 29},
      {"date 2", FileSpecBytes(8, 512, 1) + Key(1, 2, 0, 3), 29},
      {"time 8", FileSpecBytes(8, 512, 1) + Key(1, 8, 0, 4), 29},
      {"logical 4", FileSpecBytes(8, 512, 1) + Key(1, 4, 0, 7), 29},
      {"autoincrement 1", FileSpecBytes(8, 512, 1) + Key(1, 1, 0, 15), 29},
      {"key over 255", FileSpecBytes(400, 4096, 1) + Key(1, 200, 16) + Key(201, 100), 29},
      {"segments disagree", FileSpecBytes(8, 512, 1) + Key(1, 2, 16 | 1) + Key(3, 2, 0), 45},
      {"unknown type", FileSpecBytes(8, 512, 1) + Key(1, 4, 0, 5), 49},
      {"bad collation", FileSpecBytes(8, 512, 1) + Key(1, 4, 32) + std::string(265, 'x'), 48},
      {"variable, long fixed part", FileSpecBytes(600, 512, 1, 1) + Key(1, 4), 0},
      {"no keys", FileSpecBytes(8, 512, 0), 0},
      {"collation", FileSpecBytes(8, 512, 1) + Key(1, 4, 32) + Acs, 0},
      {"history", HistorySpec(), 0},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(RmCreate("spec.dat", C.Spec), C.Status) << C.What;
    if (C.Status != 0) continue;
    RmFile F;
    ASSERT_EQ(F.Open("spec.dat"), StOk) << C.What;
    std::string S;
    ASSERT_EQ(F.Stat(S), StOk);
    // Stat gives back the bytes Create was given, segments and collation table included.
    EXPECT_EQ(S, C.Spec) << C.What;  // an empty file: all counts zero
    ASSERT_EQ(F.Close(), StOk);
    // Otherwise the file of the last accepted case would still be there and fail the check after
    // the loop.
    fs::remove("SPEC.DAT");
  }
  EXPECT_FALSE(fs::exists("SPEC.DAT"));
}

TEST_F(RmTest, StatNeedsRoomForTheWholeLayout) {
  ASSERT_EQ(RmCreate("s.dat", HistorySpec()), StOk);
  RmFile F;
  ASSERT_EQ(F.Open("s.dat"), StOk);
  // One byte short of the 80 that HistorySpec takes up.
  std::string Data(79, '#'), Key(64, ' ');
  EXPECT_EQ(F.Call(OpStat, Data, Key, 0), StDataLength);
  // A refused Stat writes nothing, not even the part that would have fitted.
  EXPECT_EQ(Data, std::string(79, '#'));
  Data.assign(768, '#');
  // The buffer is large enough now, but the length passed with the call is 79, and that length
  // decides. With 80 the layout fits exactly.
  EXPECT_EQ(F.Call(OpStat, Data, Key, 0, 79), StDataLength);
  EXPECT_EQ(F.Call(OpStat, Data, Key, 0, 80), StOk);
  EXPECT_EQ(F.DataLen, 80);
  EXPECT_EQ(Data.substr(0, 80), HistorySpec());
  EXPECT_EQ(Key, std::string(64, ' '));  // no extension
  ASSERT_EQ(F.Close(), StOk);
}
