// recfile: create, load, dump, inspect and verify record files from the command line.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include <CLI/CLI.hpp>

#include "dos/Interrupts.h"
#include "dos/RunError.h"
#include "recmgr/RecordManager.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/Output.h"
#include "tools/recfile/RecFile.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

const char* const ExitCodes =
    "Exit codes: 0 success; 1 a record manager or data error (a refused record, a failed "
    "check, a file that cannot be read); 2 a usage error.";

// UnknownCommand prints this list but checks against its own array, and Body registers the
// commands; a new command has to go into all three.
const char* const CommandNames = "create, load, dump, stat, verify, copy, compact";

// AddFormat's callbacks keep a reference to these maps and look names up in them, so they have to
// outlive the parse.
const std::map<std::string, InputFormat> InputFormats = {{"flat", InputFormat::Flat},
                                                         {"unload", InputFormat::Unload},
                                                         {"csv", InputFormat::Csv},
                                                         {"json", InputFormat::Json}};
const std::map<std::string, DumpFormat> DumpFormats = {{"hex", DumpFormat::Hex},
                                                       {"csv", DumpFormat::Csv},
                                                       {"json", DumpFormat::Json},
                                                       {"unload", DumpFormat::Unload}};

// The names a format option takes, for its check.
template <typename Format>
std::vector<std::string> Names(const std::map<std::string, Format>& Formats) {
  // A map iterates in key order, so the names come out sorted, whatever order the formats were
  // written in.
  std::vector<std::string> Out;
  for (const auto& Entry : Formats) Out.push_back(Entry.first);
  return Out;
}

// A format option: one of the map's names, in any case, stored as its format.
template <typename Format>
void AddFormat(CLI::App* Cmd, Format& Target, const std::map<std::string, Format>& Formats,
               const char* Help) {
  // The transform runs before the callback and rewrites the word to the map's own spelling, so CSV
  // arrives as csv and at() finds it. Target is held by reference and keeps its earlier value when
  // the option is not given.
  Cmd->add_option_function<std::string>(
         "--format", [&Target, &Formats](const std::string& Name) { Target = Formats.at(Name); },
         Help)
      ->transform(CLI::IsMember(Names(Formats), CLI::ignore_case));
}

// A whole number from 0 to Most, in decimal or after 0x in hex. A minus sign is refused
// whatever the option's type would make of it (an unsigned one wraps -1 round).
CLI::Validator WholeNumber(unsigned long long Most) {
  // CLI11 takes an empty string from a validator as acceptance and anything else as the error
  // message. The text is only checked here; CLI11 converts it to the option's type afterwards.
  return CLI::Validator(
      [Most](std::string& Text) -> std::string {
        // Something must follow the 0x: a bare 0x is read as decimal, stops at the x and is
        // refused.
        bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
        const char* Begin = Text.data() + (Hex ? 2 : 0);
        const char* End = Text.data() + Text.size();
        unsigned long long Value = 0;
        auto [Stop, Err] = std::from_chars(Begin, End, Value, Hex ? 16 : 10);
        // For an unsigned value from_chars takes no leading blank or sign, and it reports overflow
        // in Err. So -1 fails at its first character, 12a stops at the a, short of End, and 65536
        // parses but exceeds a Most of 65535.
        if (Begin != End && Err == std::errc() && Stop == End && Value <= Most) return "";
        // The upper bound is left out when it is merely the limit of the type, as for --limit.
        return "give a whole number from 0" +
               (Most == std::numeric_limits<unsigned long long>::max()
                    ? std::string()
                    : " to " + std::to_string(Most)) +
               ", not " + Text;
      },
      "N");
}

constexpr unsigned long long Most16 = 65535;

void AddOutput(CLI::App* Cmd, std::string& Target) {
  Cmd->add_option("-o,--output", Target,
                  "Write the output to this file instead of standard output (it appears whole "
                  "when the command has written everything)");
}

// The field layout options that dump and load share.
void AddLayout(CLI::App* Cmd, std::vector<std::string>& Fields, std::string& Desc, bool& NoHeader,
               std::string& Encoding) {
  // The comma splits one argument into several fields, so id:1:4:int,name:5:20 adds two. Without
  // extra arguments each --fields takes just one word, and a record file named after it is still
  // read as the positional FILE.
  Cmd->add_option("--fields", Fields,
                  "Field layout: NAME:POS:LEN[:TYPE], comma-separated; TYPE text (default), "
                  "int, uint, float, date, time, logical or hex; LEN * for the rest of the "
                  "record. Default: the fields of the keys, typed as their keys (and for csv "
                  "and json the whole record in hex as the field record)")
      ->delimiter(',')
      ->allow_extra_args(false);
  Cmd->add_option("--desc", Desc,
                  "Take the field layout from the \"fields\" of a JSON description");
  Cmd->add_flag("--no-header", NoHeader, "csv: no line of column names (columns in layout order)");
  Cmd->add_option("--encoding", Encoding,
                  std::string("The code page of the text fields in the records: ") + EncodingNames +
                      ". CSV and JSON text is always UTF-8. Without --encoding, text fields "
                      "hold ASCII alone, for dump and load, CSV and JSON alike: a record "
                      "with any other byte or character is left out of a dump or refused "
                      "by a load, and named; a byte is never changed");
}

void AddStore(CLI::App* Cmd, std::string& Store) {
  Cmd->add_option("--store", Store,
                  "The store of the new local file: lmdb or sqlite (default: the setting "
                  "RECMGR_STORE, else sqlite)")
      ->check(CLI::IsMember({"lmdb", "sqlite"}));
}

// The options write straight into Create when the command line is parsed, and the returned
// subcommand lets Body ask afterwards whether it was the one given. AddLoad and AddDump work the
// same way.
CLI::App* AddCreate(CLI::App& App, CreateOptions& Create) {
  CLI::App* Cmd = App.add_subcommand("create", "Create a record file from a description");
  Cmd->add_option("FILE", Create.File, "The record file to create")->required();
  CLI::Option* Desc = Cmd->add_option("--desc", Create.DescPath, "A JSON description of the file");
  CLI::Option* RecLen =
      Cmd->add_option("--record-length", Create.RecordLength,
                      "The record length (the least, for variable-length records)")
          ->check(WholeNumber(Most16));
  CLI::Option* Page = Cmd->add_option("--page-size", Create.PageSize,
                                      "The page size: 512 to 4096 in steps of 512 (default: "
                                      "1024, or what the record length needs)")
                          ->check(WholeNumber(Most16));
  CLI::Option* Flags =
      Cmd->add_option("--file-flags", Create.FileFlags, "File flags (1: variable-length records)")
          ->check(WholeNumber(Most16));
  CLI::Option* Pre = Cmd->add_option("--preallocate", Create.PreAllocate, "Pages to preallocate")
                         ->check(WholeNumber(Most16));
  // The entries keep the order in which they were given, which the joining flag relies on: --key
  // 1:4:16 --key 5:2:0 describes one key of two segments.
  CLI::Option* Keys = Cmd->add_option("--key", Create.Keys,
                                      "A key segment POS:LEN:FLAGS[:TYPE[:NULL]]; one per "
                                      "segment, in order; flag 16 joins a segment to the next "
                                      "one of the same key")
                          ->allow_extra_args(false);
  CLI::Option* Acs = Cmd->add_option(
      "--collating-sequence", Create.CollatingFile,
      "A file whose first 265 bytes are the alternate collating sequence (keys with flag 32)");
  // These options and --desc are two ways to specify the file, so mixing them is a usage error;
  // --replace, --store and -o are not part of that choice and may go with either.
  for (CLI::Option* Opt : {RecLen, Page, Flags, Pre, Keys, Acs}) Opt->excludes(Desc);
  Cmd->add_flag("--replace", Create.Replace, "Replace a file of that name");
  AddStore(Cmd, Create.Store);
  AddOutput(Cmd, Create.Output);
  return Cmd;
}

CLI::App* AddLoad(CLI::App& App, LoadOptions& Load) {
  CLI::App* Cmd =
      App.add_subcommand("load", "Insert records from an unload, flat, CSV or JSON lines file");
  Cmd->add_option("FILE", Load.File, "The record file")->required();
  Cmd->add_option("INPUT", Load.Input, "The records to insert (- for standard input)")->required();
  AddFormat(Cmd, Load.Format, InputFormats,
            "unload: length, comma, bytes, CR LF per record (default); flat: records of one "
            "length, back to back; csv or json: one record a row or line, as dump writes them");
  Cmd->add_option("--record-length", Load.RecordLength,
                  "The length of a flat record (default: the file's record length)")
      ->check(WholeNumber(Most16));
  Cmd->add_flag("--stop-on-error", Load.StopOnError,
                "Stop at the first refused record (default: go on and count them)");
  Cmd->add_flag("--atomic", Load.Atomic,
                "All or nothing: one transaction, undone at the first refusal or failure");
  Cmd->add_option("--batch", Load.Batch,
                  "Records per transaction (default " + std::to_string(DefaultBatch) +
                      "; 0: none, commits left to the record manager's commit window)")
      ->check(WholeNumber(std::numeric_limits<int>::max()));
  AddLayout(Cmd, Load.Fields, Load.DescPath, Load.NoHeader, Load.Encoding);
  AddOutput(Cmd, Load.Output);
  return Cmd;
}

CLI::App* AddDump(CLI::App& App, DumpOptions& Dump) {
  CLI::App* Cmd = App.add_subcommand("dump", "Write the records of a record file");
  Cmd->add_option("FILE", Dump.File, "The record file")->required();
  // Key numbers start at 0, so the highest one is MaxKeys - 1. The option pointer is kept because
  // --physical, which follows no key, excludes it.
  CLI::Option* Key = Cmd->add_option("--key", Dump.Key, "Along this key number (default: 0)")
                         ->check(WholeNumber(MaxKeys - 1));
  Cmd->add_flag("--physical", Dump.Physical, "In physical (insertion) order")->excludes(Key);
  AddFormat(Cmd, Dump.Format, DumpFormats,
            "hex (default: the key fields, then the bytes), csv, json (one object a line) or "
            "unload (what load reads)");
  AddLayout(Cmd, Dump.Fields, Dump.DescPath, Dump.NoHeader, Dump.Encoding);
  // Both ends of the range are kept as text, because their meaning depends on the type of the
  // chosen key, which is not known while the command line is parsed.
  Cmd->add_option("--from", Dump.From,
                  "Start at this key value (in the field syntax of the key's type; one value a "
                  "segment, comma-separated)");
  Cmd->add_option("--to", Dump.To, "End with this key value (the records that have it included)");
  Cmd->add_option("--limit", Dump.Limit, "At most this many records")
      ->check(WholeNumber(std::numeric_limits<uint64_t>::max()));
  AddOutput(Cmd, Dump.Output);
  return Cmd;
}

// recfile with a first word that is no command: say so, rather than what CLI11 says.
bool UnknownCommand(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "recfile: give a command: %s (recfile --help shows what each does)\n",
                 CommandNames);
    return true;
  }
  std::string First = argv[1];
  // An option such as --help or --version, or an empty word, is left to CLI11.
  if (First.empty() || First[0] == '-') return false;
  for (const char* Name : {"create", "load", "dump", "stat", "verify", "copy", "compact"})
    if (First == Name) return false;
  std::fprintf(stderr,
               "recfile: \"%s\" is no command; the commands are %s (recfile --help shows what "
               "each does)\n",
               First.c_str(), CommandNames);
  return true;
}

// Takes one command from the command line to an exit code: checks the first word, declares the
// options, parses, then hands the filled option structs to the command that was named. UsageError
// and DataError end here; another exception from a command passes on to the caller.
int Body(int argc, char** argv) {
  if (UnknownCommand(argc, argv)) return ExitUsage;
  CLI::App App("recfile: create, load, dump, inspect, verify, copy and compact keyed record files.",
               "recfile");
  // Exactly one command must be given, so just one of the tests after the parse can hold.
  App.require_subcommand(1);
  App.set_help_all_flag("--help-all", "Show the help of every command");
  App.set_version_flag("--version", "recfile " RECFILE_VERSION);
  // Puts the program's name before CLI11's message, as SayError does for the commands' own errors.
  App.failure_message([](const CLI::App* Cmd, const CLI::Error& Err) {
    return "recfile: " + CLI::FailureMessage::simple(Cmd, Err);
  });

  // The options declared below hold references to these variables, so they have to exist before
  // the parse fills them and live until the command has run.
  CreateOptions Create;
  LoadOptions Load;
  DumpOptions Dump;
  CopyOptions Copy;
  std::string StatFile, VerifyFile, CompactFile, StatOut, VerifyOut, CompactOut;
  bool StatJson = false;
  CLI::App* CreateCmd = AddCreate(App, Create);
  CLI::App* LoadCmd = AddLoad(App, Load);
  CLI::App* DumpCmd = AddDump(App, Dump);
  CLI::App* StatCmd = App.add_subcommand("stat", "Show a record file's specification and counts");
  StatCmd->add_option("FILE", StatFile, "The record file")->required();
  StatCmd->add_flag("--json", StatJson, "As a JSON description that create --desc takes");
  AddOutput(StatCmd, StatOut);
  CLI::App* VerifyCmd = App.add_subcommand(
      "verify",
      "Check a record file: the record manager's integrity and consistency checks, every "
      "record in physical order and along every key (naming each damaged one), the counts");
  VerifyCmd->add_option("FILE", VerifyFile, "The record file")->required();
  AddOutput(VerifyCmd, VerifyOut);
  CLI::App* CopyCmd = App.add_subcommand(
      "copy", "Copy a record file: a new file with the same specification, records and key orders");
  CopyCmd->add_option("SRC", Copy.Source, "The record file to copy")->required();
  CopyCmd->add_option("DST", Copy.Target, "The new record file")->required();
  CopyCmd->add_flag("--replace", Copy.Replace, "Replace a file of that name");
  AddStore(CopyCmd, Copy.Store);
  AddOutput(CopyCmd, Copy.Output);
  CLI::App* CompactCmd = App.add_subcommand(
      "compact", "Rewrite a record file in the least room: a copy renamed over it when whole");
  CompactCmd->add_option("FILE", CompactFile, "The record file")->required();
  AddOutput(CompactCmd, CompactOut);
  // Each subcommand prints its own help, so the exit codes are attached to every one of them as
  // well as to the top level.
  for (CLI::App* Cmd : {&App, CreateCmd, LoadCmd, DumpCmd, StatCmd, VerifyCmd, CopyCmd, CompactCmd})
    Cmd->footer(ExitCodes);

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Err) {
    // CLI11 reports --help and --version as exceptions too: exit prints the text and returns 0 for
    // them. Its various nonzero codes for real mistakes are all folded into ExitUsage.
    return App.exit(Err) == 0 ? ExitOk : ExitUsage;
  }

  try {
    // A subcommand converts to true when the parse met it.
    if (*CreateCmd) return RunCreate(Create);
    if (*LoadCmd) return RunLoad(Load);
    if (*DumpCmd) return RunDump(Dump);
    if (*StatCmd) return RunStat(StatFile, StatJson, StatOut);
    if (*VerifyCmd) return RunVerify(VerifyFile, VerifyOut);
    if (*CopyCmd) return RunCopy(Copy);
    if (*CompactCmd) return RunCompact(CompactFile, CompactOut);
  } catch (const UsageError& Err) {
    // Undoing comes before the message. DiscardOutput does nothing if the output went to standard
    // output or was already committed, so both handlers can call it wherever the command failed.
    AbandonRecordFile();
    DiscardOutput();
    SayError(Err.what());
    return ExitUsage;
  } catch (const DataError& Err) {
    AbandonRecordFile();
    DiscardOutput();
    SayError(Err.what());
    return ExitDataError;
  }
  // Not reached after a successful parse, since one command is required; the function still has to
  // return a value.
  return ExitUsage;
}

}  // namespace

}  // namespace recfile

// The record manager and the interrupt handling are set up before a command can run. Body is
// handed over as a function, so what it does not catch is left to RunProgram.
int main(int argc, char** argv) {
  RecMgrLoad();
  dos::CatchInterrupts();
  // A reader that stops early (head, less) ends recfile as it ends any filter.
  signal(SIGPIPE, SIG_DFL);
  return dos::RunProgram(recfile::Body, argc, argv);
}
