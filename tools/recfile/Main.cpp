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

// A format option: one of the map's names, in any case, stored as its format.
template <typename Format>
void AddFormat(CLI::App* Cmd, Format& Target, const std::map<std::string, Format>& Formats,
               const char* Help) {
  Cmd->add_option_function<std::string>(
         "--format", [&Target, &Formats](const std::string& Name) { Target = Formats.at(Name); },
         Help)
      ->transform(CLI::IsMember(Names(Formats), CLI::ignore_case));
}

CLI::App* AddCreate(CLI::App& App, CreateOptions& Create) {
  CLI::App* Cmd = App.add_subcommand("create", "Create a record file from a description");
  Cmd->add_option("FILE", Create.File, "The record file to create")->required();
  CLI::Option* Desc = Cmd->add_option("--desc", Create.DescPath, "A JSON description of the file");
  CLI::Option* RecLen =
      Cmd->add_option("--record-length", Create.RecordLength,
                      "The record length (the least, for variable-length records)");
  CLI::Option* Page = Cmd->add_option("--page-size", Create.PageSize,
                                      "The page size: 512 to 4096 in steps of 512 (default: "
                                      "1024, or what the record length needs)");
  CLI::Option* Flags =
      Cmd->add_option("--file-flags", Create.FileFlags, "File flags (1: variable-length records)");
  CLI::Option* Pre = Cmd->add_option("--preallocate", Create.PreAllocate, "Pages to preallocate");
  CLI::Option* Keys = Cmd->add_option("--key", Create.Keys,
                                      "A key segment POS:LEN:FLAGS[:TYPE[:NULL]]; one per "
                                      "segment, in order; flag 16 joins a segment to the next "
                                      "one of the same key")
                          ->allow_extra_args(false);
  CLI::Option* Acs = Cmd->add_option(
      "--collating-sequence", Create.CollatingFile,
      "A file whose first 265 bytes are the alternate collating sequence (keys with flag 32)");
  for (CLI::Option* Opt : {RecLen, Page, Flags, Pre, Keys, Acs}) Opt->excludes(Desc);
  Cmd->add_flag("--replace", Create.Replace, "Replace a file of that name");
  return Cmd;
}

CLI::App* AddLoad(CLI::App& App, LoadOptions& Load) {
  CLI::App* Cmd = App.add_subcommand("load", "Insert records from a flat or unload file");
  Cmd->add_option("FILE", Load.File, "The record file")->required();
  Cmd->add_option("INPUT", Load.Input, "The records to insert (- for standard input)")->required();
  AddFormat(Cmd, Load.Format, InputFormats,
            "unload: length, comma, bytes, CR LF per record (default); flat: records of one "
            "length, back to back");
  Cmd->add_option("--record-length", Load.RecordLength,
                  "The length of a flat record (default: the file's record length)");
  Cmd->add_flag("--stop-on-error", Load.StopOnError,
                "Stop at the first refused record (default: go on and count them)");
  return Cmd;
}

CLI::App* AddDump(CLI::App& App, DumpOptions& Dump) {
  CLI::App* Cmd = App.add_subcommand("dump", "Write every record of a record file");
  Cmd->add_option("FILE", Dump.File, "The record file")->required();
  CLI::Option* Key = Cmd->add_option("--key", Dump.Key, "Along this key number (default: 0)");
  Cmd->add_flag("--physical", Dump.Physical, "In physical (insertion) order")->excludes(Key);
  AddFormat(Cmd, Dump.Format, DumpFormats,
            "hex (default), csv, json (one object a line) or unload (what load reads)");
  Cmd->add_option("--fields", Dump.Fields,
                  "Field layout for csv and json: NAME:POS:LEN[:TYPE], comma-separated; TYPE "
                  "text (default), int, uint, float, date, time, logical or hex")
      ->delimiter(',')
      ->allow_extra_args(false);
  Cmd->add_option("--desc", Dump.DescPath,
                  "Take the field layout from the \"fields\" of a JSON description");
  Cmd->add_flag("--no-header", Dump.NoHeader, "csv: leave out the line of column names");
  return Cmd;
}

int Body(int argc, char** argv) {
  CLI::App App("recfile: create, load, dump, inspect and verify keyed record files.", "recfile");
  App.require_subcommand(1);
  App.set_help_all_flag("--help-all", "Show the help of every command");
  App.set_version_flag("--version", "recfile " RECFILE_VERSION);
  App.failure_message([](const CLI::App* Cmd, const CLI::Error& Err) {
    return "recfile: " + CLI::FailureMessage::simple(Cmd, Err);
  });

  CreateOptions Create;
  LoadOptions Load;
  DumpOptions Dump;
  std::string StatFile, VerifyFile;
  bool StatJson = false;
  CLI::App* CreateCmd = AddCreate(App, Create);
  CLI::App* LoadCmd = AddLoad(App, Load);
  CLI::App* DumpCmd = AddDump(App, Dump);
  CLI::App* StatCmd = App.add_subcommand("stat", "Show a record file's specification and counts");
  StatCmd->add_option("FILE", StatFile, "The record file")->required();
  StatCmd->add_flag("--json", StatJson, "As a JSON description that create --desc takes");
  CLI::App* VerifyCmd = App.add_subcommand(
      "verify",
      "Check a record file: the record manager's integrity and consistency checks, every "
      "record along every key, the counts");
  VerifyCmd->add_option("FILE", VerifyFile, "The record file")->required();
  for (CLI::App* Cmd : {&App, CreateCmd, LoadCmd, DumpCmd, StatCmd, VerifyCmd})
    Cmd->footer(ExitCodes);

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Err) {
    return App.exit(Err) == 0 ? ExitOk : ExitUsage;
  }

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
  return dos::RunProgram(Body, argc, argv);
}
