// What the server's sessions mean for the programs: a client killed in the middle of
// its work leaves neither a lock nor a change behind, and a session the server ends (a
// restart, an administrator) gives the caller a status, after which the next call
// connects again.
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "recmgr/RecMgrCodes.h"
#include "tests/recmgr/RmTest.h"
#include "tests/server/ServerRecords.h"

namespace {

class Sessions : public RmTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server.Active()) << ServerScope::NotActive;
    ASSERT_EQ(RmCreate("count.dat", CounterSpec()), StOk);
  }
};

}  // namespace

TEST_F(Sessions, AKilledClientLeavesNoLockAndNoChange) {
  for (int16_t Mode : {OpenNormal, OpenExclusive}) {
    int Ready[2];
    ASSERT_EQ(pipe(Ready), 0);
    pid_t Pid = fork();
    if (Pid == 0) {
      RmFile F;
      if (F.Open("count.dat", Mode) != 0 || Control(OpBeginTran) != 0 || F.Insert(Counter(1)) != 0)
        _exit(2);
      (void)!write(Ready[1], "x", 1);
      pause();
      _exit(0);
    }
    char Byte = 0;
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1) << "mode " << Mode;
    close(Ready[0]);
    close(Ready[1]);
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);

    // The file opens, even alone, and takes writes at once: the killed session's
    // locks went with it, and so did its uncommitted insert. (The server ends the
    // session the moment it sees the connection close, which may take a moment.)
    setenv("RECMGR_BUSY_MS", "3000", 1);
    RmFile G;
    int16_t Opened = -1;
    for (int Try = 0; Try < 100 && Opened != StOk; ++Try) {
      Opened = G.Open("count.dat", OpenExclusive);
      if (Opened != StOk) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(Opened, StOk) << "mode " << Mode;
    auto Start = std::chrono::steady_clock::now();
    ASSERT_EQ(G.Insert(Counter(2)), StOk);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
    EXPECT_EQ(Scan(G, 0, 8), std::vector<std::string>{Counter(2)});
    ASSERT_EQ(G.Delete(), StOk);
    ASSERT_EQ(G.Close(), StOk);
    unsetenv("RECMGR_BUSY_MS");
  }
}

TEST_F(Sessions, AnEndedSessionGivesAStatusAndTheNextCallConnectsAgain) {
  // This process's sessions carry a name of their own, so that only they are ended.
  std::string Name = "recmgr-test-" + std::to_string(getpid());
  setenv("PGAPPNAME", Name.c_str(), 1);
  RmFile F;
  ASSERT_EQ(F.Open("count.dat"), StOk);
  for (int I = 1; I <= 3; ++I) ASSERT_EQ(F.Insert(Counter(I)), StOk);
  ASSERT_EQ(F.Close(), StOk);
  ASSERT_EQ(F.Open("count.dat"), StOk);
  std::string Key(8, ' '), R;
  ASSERT_EQ(F.Get(OpGetFirst, 0, Key, R), StOk);

  // Between two reads: at most the first call that needs the server (a read ahead may
  // still hold the next record) answers 2; the calls after it connect again.
  ASSERT_TRUE(EndServerSessions(Name));
  std::vector<int16_t> Statuses;
  std::vector<std::string> Got;
  for (int I = 0; I < 4; ++I) {
    std::string Equal = Counter(1).substr(0, 8);
    Statuses.push_back(I < 2 ? F.Get(OpGetNext, 0, Key, R) : F.Get(OpGetEqual, 0, Equal, R));
    if (Statuses.back() == StOk) Got.push_back(R);
  }
  // (When nothing was lost with the session, the look at the file's definition that
  // comes before a read may already have connected again, and no call answers 2.)
  int Lost = static_cast<int>(std::count(Statuses.begin(), Statuses.end(), StIoError));
  EXPECT_LE(Lost, 1);
  EXPECT_EQ(std::count(Statuses.begin(), Statuses.end(), StOk), 4 - Lost);
  EXPECT_EQ(Got.back(), Counter(1));

  // In the middle of a transaction: it is lost as a whole, and says so.
  ASSERT_EQ(Control(OpBeginTran), StOk);
  ASSERT_EQ(F.Insert(Counter(4)), StOk);
  ASSERT_TRUE(EndServerSessions(Name));
  int16_t St = F.Insert(Counter(5));
  int16_t End = Control(OpEndTran);
  EXPECT_TRUE(St == StIoError || End == StIoError) << St << " " << End;
  if (End == StOk) {
    EXPECT_EQ(Control(OpAbortTran), StNoTransaction);
  }

  // The file's writes answer the loss until it is closed (reads go on); then everything
  // works again: what was committed is there, the lost transaction is not.
  EXPECT_EQ(F.Insert(Counter(6)), StIoError);
  EXPECT_EQ(Scan(F, 0, 8), (std::vector<std::string>{Counter(1), Counter(2), Counter(3)}));
  ASSERT_EQ(F.Close(), StOk);
  ASSERT_EQ(F.Open("count.dat"), StOk);
  ASSERT_EQ(F.Insert(Counter(6)), StOk);
  EXPECT_EQ(Scan(F, 0, 8),
            (std::vector<std::string>{Counter(1), Counter(2), Counter(3), Counter(6)}));
  ASSERT_EQ(F.Close(), StOk);
  // The file's open lock came back with the new session: an exclusive open elsewhere
  // is refused (85) while this process has the file open.
  ASSERT_EQ(F.Open("count.dat"), StOk);
  ASSERT_TRUE(EndServerSessions(Name));
  std::string Probe;
  (void)F.Get(OpGetFirst, 0, Key, Probe);  // the lost session shows here
  ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Probe), StOk);
  pid_t Pid = fork();
  if (Pid == 0) {
    RmFile Other;
    _exit(Other.Open("count.dat", OpenExclusive) == StFileInUse ? 0 : 1);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  ASSERT_EQ(F.Close(), StOk);
  unsetenv("PGAPPNAME");
}

TEST_F(Sessions, ALockLostWithItsSessionCoversNoWrite) {
  std::string Name = "recmgr-test-" + std::to_string(getpid());
  setenv("PGAPPNAME", Name.c_str(), 1);
  RmFile F;
  ASSERT_EQ(F.Open("count.dat"), StOk);
  ASSERT_EQ(F.Insert(Counter(1)), StOk);
  ASSERT_EQ(F.Close(), StOk);  // committed
  ASSERT_EQ(F.Open("count.dat"), StOk);
  std::string Key = Counter(1).substr(0, 8), Got;
  ASSERT_EQ(F.Get(OpGetEqual + BiasSingleWait, 0, Key, Got), StOk);
  ASSERT_TRUE(EndServerSessions(Name));
  // While this program has no session, another one takes the record's lock and keeps it.
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  pid_t Pid = fork();
  if (Pid == 0) {
    unsetenv("PGAPPNAME");
    RmFile G;
    std::string K = Counter(1).substr(0, 8), R;
    if (G.Open("count.dat") != StOk) _exit(2);
    if (int16_t St = G.Get(OpGetEqual + BiasSingleNoWait, 0, K, R); St != StOk) _exit(100 + St);
    (void)!write(Ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(Ready[1]);
  char Byte = 0;
  bool Locked = read(Ready[0], &Byte, 1) == 1;
  close(Ready[0]);
  int Status = 0;
  if (!Locked) waitpid(Pid, &Status, 0);
  ASSERT_TRUE(Locked) << "the other program could not lock the record: "
                      << (WIFEXITED(Status) ? WEXITSTATUS(Status) : -1);
  // The next call connects again (the first may answer 2 for the lost session); the
  // update must not go on under the lock the other program holds now.
  int16_t St = F.Update(Counter(1));
  if (St == StIoError) St = F.Update(Counter(1));
  EXPECT_EQ(St, StRecordInUse);
  kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
  // Once the other program is gone, a new lock covers the write again.
  Key = Counter(1).substr(0, 8);
  ASSERT_EQ(F.Get(OpGetEqual + BiasSingleWait, 0, Key, Got), StOk);
  EXPECT_EQ(F.Update(Counter(1)), StOk);
  ASSERT_EQ(F.Close(), StOk);
  unsetenv("PGAPPNAME");
}

TEST_F(Sessions, ARecordChangedBehindTheRecordManagersBackAnswers2AndItsNeighboursRead) {
  RmFile F;
  ASSERT_EQ(F.Open("count.dat"), StOk);
  for (int I = 1; I <= 3; ++I) ASSERT_EQ(F.Insert(Counter(I)), StOk);
  ASSERT_EQ(F.Close(), StOk);
  // Someone with rights on the tables changes a record's bytes directly.
  PGconn* C = PQconnectdb(Server.DriveUri().c_str());
  ASSERT_EQ(PQstatus(C), CONNECTION_OK);
  PGresult* R = PQexec(C,
                       "UPDATE f1_records SET data = overlay(data placing '\\x58'::bytea from 10) "
                       "WHERE pos = 2");
  EXPECT_EQ(std::string(PQcmdTuples(R)), "1");
  PQclear(R);
  PQfinish(C);

  ASSERT_EQ(F.Open("count.dat"), StOk);
  std::string Key = Counter(2).substr(0, 8), Got;
  EXPECT_EQ(F.Get(OpGetEqual, 0, Key, Got), StIoError);
  std::vector<int16_t> Along;
  Key.assign(8, ' ');
  for (int16_t St = F.Get(OpGetFirst, 0, Key, Got); St != StEndOfFile;
       St = F.Get(OpGetNext, 0, Key, Got))
    Along.push_back(St);
  EXPECT_EQ(Along, (std::vector<int16_t>{StOk, StIoError, StOk}));
  ASSERT_EQ(F.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("count.dat", OpenVerify), StNotRecordFile);
}
