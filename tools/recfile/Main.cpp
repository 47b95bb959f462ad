// recfile: create, load, dump, inspect and verify record files from the command line.
#include <cstdio>
#include <map>

#include <CLI/CLI.hpp>

#include "dos/RunError.h"
#include "recmgr/RecordManager.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/RecFile.h"
#include "tools/recfile/ToolError.h"

namespace {

const char* const ExitCodes =
    "Exit codes: 0 success; 1 a record manager or data error (a refused record, a failed "
    "check, a file that cannot be read); 2 a usage error.";

const std::map<std::string, InputFormat> InputFormats = {{"flat", InputFormat::Flat},
                                                         {"unload", InputFormat::Unload}};
const std::map<std::string, DumpFormat> DumpFormats = {{"hex", DumpFormat::Hex},
                                                       {"csv", DumpFormat::Csv},
                                                       {"json", DumpFormat::Json},
                                                       {"unload", DumpFormat::Unload}};

// The names a format option takes, for its check.
template <typename Format>
std::vector<std::string> Names(const std::map<std::string, Format>& Formats) {
  std::vector<std::string> Out;
  for (const auto& Entry : Formats) Out.push_back(Entry.first);
  return Out;
}

int Body(int argc, char** argv) {
  CLI::App App("recfile: create, load, dump, inspect and verify keyed record files.", "recfile");
  App.footer(ExitCodes);
  App.require_subcommand(1);
  App.set_help_all_flag("--help-all", "Show the help of every command");
  App.set_version_flag("--version", "recfile " RECFILE_VERSION);

  CreateOptions Create;
  CLI::App* CreateCmd = App.add_subcommand("create", "Create a record file from a description");
  CreateCmd->add_option("FILE", Create.File, "The record file to create")->required();
  CLI::Option* Desc =
      CreateCmd->add_option("--desc", Create.DescPath, "A JSON description of the file");
  CLI::Option* RecLen = CreateCmd->add_option("--record-length", Create.RecordLength,
                                              "The record length (the least, for variable-length "
                                              "records)");
  CLI::Option* Page =
      CreateCmd->add_option("--page-size", Create.PageSize,
                            "The page size: 512 to 4096 in steps of 512 (default: 1024, "
                            "or what the record length needs)");
  CLI::Option* Flags = CreateCmd->add_option("--file-flags", Create.FileFlags,
                                             "File flags (1: variable-length records)");
  CLI::Option* Pre =
      CreateCmd->add_option("--preallocate", Create.PreAllocate, "Pages to preallocate");
  CLI::Option* Keys = CreateCmd
                          ->add_option("--key", Create.Keys,
                                       "A key segment POS:LEN:FLAGS[:TYPE[:NULL]]; one per "
                                       "segment, in order; flag 16 joins a "
                                       "segment to the next one of the same key")
                          ->allow_extra_args(false);
  CLI::Option* Acs = CreateCmd->add_option(
      "--collating-sequence", Create.CollatingFile,
      "A file whose first 265 bytes are the alternate collating sequence (keys with flag 32)");
  for (CLI::Option* Opt : {RecLen, Page, Flags, Pre, Keys, Acs}) Opt->excludes(Desc);
  CreateCmd->add_flag("--replace", Create.Replace, "Replace a file of that name");
  CreateCmd->footer(ExitCodes);

  LoadOptions Load;
  CLI::App* LoadCmd = App.add_subcommand("load", "Insert records from a flat or unload file");
  LoadCmd->add_option("FILE", Load.File, "The record file")->required();
  LoadCmd->add_option("INPUT", Load.Input, "The records to insert (- for standard input)")
      ->required();
  std::string LoadFormat = "unload";
  LoadCmd
      ->add_option("--format", LoadFormat,
                   "unload: length, comma, bytes, CR LF per record (default); flat: records "
                   "of one length, back to back")
      ->transform(CLI::IsMember(Names(InputFormats), CLI::ignore_case));
  LoadCmd->add_option("--record-length", Load.RecordLength,
                      "The length of a flat record (default: the file's record length)");
  LoadCmd->add_flag("--stop-on-error", Load.StopOnError,
                    "Stop at the first refused record (default: go on and count them)");
  LoadCmd->footer(ExitCodes);

  DumpOptions Dump;
  CLI::App* DumpCmd = App.add_subcommand("dump", "Write every record of a record file");
  DumpCmd->add_option("FILE", Dump.File, "The record file")->required();
  CLI::Option* KeyOpt =
      DumpCmd->add_option("--key", Dump.Key, "Along this key number (default: 0)");
  DumpCmd->add_flag("--physical", Dump.Physical, "In physical (insertion) order")->excludes(KeyOpt);
  std::string DumpFormatName = "hex";
  DumpCmd
      ->add_option("--format", DumpFormatName,
                   "hex (default), csv, json (one object a line) or unload (what load reads)")
      ->transform(CLI::IsMember(Names(DumpFormats), CLI::ignore_case));
  DumpCmd
      ->add_option("--fields", Dump.Fields,
                   "Field layout for csv and json: NAME:POS:LEN[:TYPE], comma-separated; TYPE "
                   "text (default), int, uint, float, date, time, logical or hex")
      ->delimiter(',')
      ->allow_extra_args(false);
  DumpCmd->add_option("--desc", Dump.DescPath,
                      "Take the field layout from the \"fields\" of a JSON description");
  DumpCmd->add_flag("--no-header", Dump.NoHeader, "csv: leave out the line of column names");
  DumpCmd->footer(ExitCodes);

  std::string StatFile;
  bool StatJson = false;
  CLI::App* StatCmd = App.add_subcommand("stat", "Show a record file's specification and counts");
  StatCmd->add_option("FILE", StatFile, "The record file")->required();
  StatCmd->add_flag("--json", StatJson, "As a JSON description that create --desc takes");
  StatCmd->footer(ExitCodes);

  std::string VerifyFile;
  CLI::App* VerifyCmd = App.add_subcommand(
      "verify",
      "Check a record file: the record manager's integrity and consistency checks, "
      "every record along every key, the counts");
  VerifyCmd->add_option("FILE", VerifyFile, "The record file")->required();
  VerifyCmd->footer(ExitCodes);

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Err) {
    int Code = App.exit(Err);
    return Code == 0 ? ExitOk : ExitUsage;
  }

  Load.Format = InputFormats.at(LoadFormat);
  Dump.Format = DumpFormats.at(DumpFormatName);
  try {
    if (*CreateCmd) return RunCreate(Create);
    if (*LoadCmd) return RunLoad(Load);
    if (*DumpCmd) return RunDump(Dump);
    if (*StatCmd) return RunStat(StatFile, StatJson);
    if (*VerifyCmd) return RunVerify(VerifyFile);
  } catch (const UsageError& Err) {
    AbandonRecordFile();
    std::fprintf(stderr, "recfile: %s\n", Err.what());
    return ExitUsage;
  } catch (const DataError& Err) {
    AbandonRecordFile();
    std::fprintf(stderr, "recfile: %s\n", Err.what());
    return ExitDataError;
  }
  return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  RecMgrLoad();
  return RunProgram(Body, argc, argv);
}
