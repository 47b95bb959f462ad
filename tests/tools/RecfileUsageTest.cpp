// What recfile refuses before it touches a file: numbers that are no count, and a
// directory where a record file is to be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/tools/Sample.h"
#include "tests/tools/TestHelpers.h"

namespace {

#ifdef RECFILE_PATH

// Command lines that recfile must refuse are run against the sample file, and the disk is then
// checked for traces of them. A bad number is a usage error and exits with 2; a directory given as
// the new record file exits with 1. Valid lines of the same kind follow the bad numbers, to show
// that the sample still reads.
TEST_F(RecfileTool, NumericOptionsTakeWholeNumbersFromZero) {
  MakeSample();
  // A sound key, so that the number before it is the one thing wrong with the line.
  const std::string Key = " --key 1:8:3";
  struct Case {
    std::string Args;
    const char* Says;
  } Cases[] = {
      {"dump sample.dat --limit -1", "--limit: give a whole number from 0, not -1"},
      {"dump sample.dat --limit 1.5", "--limit: give a whole number from 0, not 1.5"},
      {"dump sample.dat --key -1", "--key: give a whole number from 0 to 23, not -1"},
      {"load sample.dat sample.unl --batch -1", "--batch: give a whole number from 0"},
      {"load sample.dat sample.unl --format flat --record-length -40",
       "--record-length: give a whole number from 0 to 65535, not -40"},
      {"create n.dat --record-length -40" + Key, "--record-length: give a whole number from 0"},
      {"create n.dat --record-length 40 --page-size -1024" + Key, "--page-size: give a whole"},
      {"create n.dat --record-length 40 --file-flags -1" + Key, "--file-flags: give a whole"},
      {"create n.dat --record-length 40 --preallocate -3" + Key, "--preallocate: give a whole"},
      {"create n.dat --record-length 40 --preallocate 65536" + Key,
       "--preallocate: give a whole number from 0 to 65535, not 65536"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args);
    ToolRun R = Run(C.Args);
    EXPECT_EQ(R.Exit, 2);
    EXPECT_TRUE(Contains(R.Err, "recfile: " + std::string(C.Says)));
  }
  EXPECT_FALSE(std::filesystem::exists(Dir / "N.DAT"));
  EXPECT_TRUE(Contains(Run("stat sample.dat").Out, "records:         4"));
  // Hexadecimal counts, as key segments take them.
  ToolRun Hex = Run("dump sample.dat --format csv --no-header --fields n:1:8 --limit 0x2");
  // 0x2 is read as 2: the dump stops after adams and jones in key 0 order, before the two smiths.
  EXPECT_EQ(Hex.Exit, 0) << Hex.Err;
  EXPECT_EQ(Hex.Out, "adams\njones\n");
}

TEST_F(RecfileTool, ADirectoryIsNoRecordFileToMake) {
  MakeSample();
  std::filesystem::create_directory(Dir / "folder");
  // The directory is also named in other letter case, with a slash at its end and with --replace,
  // which must not let it be replaced. create and copy end the message differently, so the part
  // checked in the loop stops before that.
  for (const char* Args : {"create folder --record-length 40 --key 1:8:3",
                           "create FOLDER --record-length 40 --key 1:8:3 --replace",
                           "create folder/ --record-length 40 --key 1:8:3 --replace",
                           "copy sample.dat folder", "copy sample.dat Folder --replace"}) {
    SCOPED_TRACE(Args);
    ToolRun R = Run(Args);
    EXPECT_EQ(R.Exit, 1);
    EXPECT_TRUE(Contains(R.Err, ": it is a directory; give the name of the"));
    EXPECT_TRUE(std::filesystem::is_empty(Dir / "folder"));
  }
  EXPECT_TRUE(Contains(Run("create folder --record-length 40 --key 1:8:3").Err,
                       "recfile: folder: cannot create: it is a directory; give the name of the "
                       "record file to make, for example folder/NEW.DAT"));
}

#endif

}  // namespace
