// dorik-board: writes, reads and checks the binary tables of a DORIK board.
//
//   dorik-board dump [DIR]         the board's tables as a TOML description
//   dorik-board build FILE [DIR]   the tables written from a description
//   dorik-board check [DIR]        what a run in DIR would skip or trip over
//   dorik-board help [COMMAND]     the help of the tool or of one command
//
// The drive map comes from the board's settings file (dorik.toml in DIR, or
// -c FILE) and DORIK_DRIVE_X, as for dorik.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/HostSettings.h"
#include "platform/DosPath.h"
#include "tools/BoardBuild.h"
#include "tools/BoardCheck.h"
#include "tools/BoardDump.h"
#include "tools/BoardFiles.h"

#ifndef DORIK_VERSION
// Used only when the build does not define a version itself.
#define DORIK_VERSION "3.0"
#endif

namespace {

// Returned when a command could not do its work, and by Complain.
constexpr int kExitFailure = 1;
// Returned for a wrong command line and, through gSettingsFailed, for a settings file that could
// not be used.
constexpr int kExitUsage = 2;

// The settings file named with -c (absolute), or empty: dorik.toml of the
// board folder. Set when it could not be read: the exit status is then 2.
std::string gSettingsFile;
bool gSettingsFailed = false;
// The settings as read, for the check of the outputs they name.
HostSettings gHostSettings;

// Returns the failure status so that a caller can report and leave in one statement.
int Complain(const std::string& message) {
  std::cerr << "dorik-board: " << message << "\n";
  return kExitFailure;
}

// Reads the settings file of the board (the current folder) and hands its
// drive map, with the environment's overrides, to the path mapping. A drive
// folder that does not exist is left to the findings of check.
bool UseBoardSettings() {
  HostSettings settings;
  std::vector<std::string> errors;
  bool named = !gSettingsFile.empty();
  // The default name is relative, so it is found in the current folder: the board folder must have
  // been entered before this call. A file given with -c was made absolute in main and does not
  // depend on that.
  if (!ReadHostSettings(named ? gSettingsFile : std::string(kHostSettingsFileName), named, settings, errors)) {
    // All errors are printed here. The callers see only false and add no message of their own.
    for (const std::string& error : errors) Complain(error);
    gSettingsFailed = true;
    return false;
  }
  // The environment has to be applied before the map is handed over, or its overrides would not
  // reach the path mapping. The copy kept in gHostSettings includes them as well.
  ApplyDriveEnvironment(settings);
  UseDriveFolders(settings.DriveFolders);
  gHostSettings = settings;
  return true;
}

// Every command passes through here before it touches a board file, because the fixed names and
// the settings file are looked up in the current folder. From here on a relative path from the
// command line would mean something else, so callers resolve or use such paths beforehand.
bool EnterFolder(const std::string& folder) {
  if (chdir(folder.c_str()) == 0) return UseBoardSettings();
  Complain("cannot enter the board folder " + folder + ": " + std::strerror(errno));
  return false;
}

int RunDump(const std::string& folder, const std::string& output) {
  std::string outputPath = output;
  if (!outputPath.empty() && outputPath != "-") {
    std::error_code ignored;
    // Resolved now because EnterFolder changes the current folder: with -o out.toml the file
    // belongs where the user started the tool, not in the board folder.
    outputPath = std::filesystem::absolute(outputPath, ignored).string();
  }
  if (!EnterFolder(folder)) return kExitFailure;
  BoardFiles board;
  std::string message;
  if (!ReadBoardFiles(board, message)) return Complain(message);
  // The whole text is ready before the output file is opened, so a board that cannot be read
  // leaves an existing output file untouched.
  std::string text = DumpBoard(board);
  if (outputPath.empty() || outputPath == "-") {
    std::cout << text;
    std::cout.flush();
    // The flush comes first so that a full disk or a closed pipe shows in the stream's state and
    // becomes a failure status.
    return std::cout ? 0 : Complain("cannot write the description to standard output");
  }
  FILE* file = std::fopen(outputPath.c_str(), "wb");
  if (file == nullptr) return Complain("cannot create " + outputPath + ": " + std::strerror(errno));
  bool good = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands on the left so that it runs even after a short fwrite. It also writes out what
  // is still buffered, so its result counts as much as that of fwrite.
  good = std::fclose(file) == 0 && good;
  if (!good) return Complain("cannot write " + outputPath);
  return 0;
}

bool ReadDescription(const std::string& name, std::string& text) {
  if (name == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  struct stat info;
  // A folder is refused here with an errno of its own, which gives the caller's message a clear
  // reason.
  if (stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return ReadHostFile(name, text);
}

// Creates the missing folders of `folder`, noting each one made.
bool MakeFolders(const std::string& folder, std::vector<std::string>& made) {
  // An absolute path keeps the names in `made` valid after the current folder changes, which the
  // later removal relies on.
  std::filesystem::path path = std::filesystem::absolute(folder);
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  while (!path.empty() && !std::filesystem::exists(path, error)) {
    missing.push_back(path);
    // The parent of the root is the root itself, so without this test the walk might never end.
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0777) != 0) {
      Complain("cannot create the board folder " + it->string() + ": " + std::strerror(errno));
      return false;
    }
    made.push_back(it->string());
  }
  return true;
}

// Runs from the innermost folder outwards. rmdir refuses a folder that is not empty, so one that
// has received files stays.
void RemoveFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
}

// Reads the description from the starting folder, parses it, makes and enters the board folder,
// checks the names, and only then writes. A fault at any of these steps leads to the common exit
// below, which also takes back the folders made on the way.
int RunBuild(const std::string& descriptionFile, const std::string& folder) {
  std::string text;
  if (!ReadDescription(descriptionFile, text)) {
    return Complain("cannot read " + descriptionFile + ": " + std::strerror(errno));
  }
  std::string source = descriptionFile == "-" ? "<stdin>" : descriptionFile;
  BoardDescription description;
  std::vector<std::string> errors, warnings;
  bool good = ParseBoardDescription(text, source, description, errors);
  std::vector<std::string> made;
  // `folder` may be relative, so it is created and entered while the starting folder is still
  // current. EnterFolder also sets the drive map.
  if (good) good = MakeFolders(folder, made) && EnterFolder(folder);
  // Checking the names comes after EnterFolder so that the board's folder and drive map are
  // already in force.
  if (good && errors.empty()) good = CheckDescriptionNames(description, source, errors, warnings);
  for (const std::string& warning : warnings) std::cerr << warning << " (warning)\n";
  if (!good || !errors.empty()) {
    for (const std::string& error : errors) std::cerr << error << "\n";
    // When a folder or the settings file was the cause, its message has already been printed and
    // `errors` may be empty; the count is then left out.
    if (!errors.empty()) {
      std::cerr << "dorik-board: " << errors.size() << (errors.size() == 1 ? " fault" : " faults") << " in "
                << source << "; nothing was written\n";
    }
    // Steps out of the board folder before removing it. The names in `made` are absolute, so they
    // still hold from the root. A folder that existed before is not in the list and is kept.
    if (!made.empty() && chdir("/") == 0) RemoveFolders(made);
    return kExitFailure;
  }
  std::vector<std::string> written;
  std::string message;
  if (!WriteBoardFiles(description.Files, written, message)) {
    // If some files were already renamed into place, their folder is no longer empty and rmdir
    // leaves it there.
    if (!made.empty() && chdir("/") == 0) RemoveFolders(made);
    return Complain(message);
  }
  // Besides the files written, these lines name files that the description marks as absent but
  // that exist in the folder and were left alone.
  for (const std::string& line : written) std::cout << line << "\n";
  return 0;
}

// Must enter the folder first, because that fills gHostSettings, from which the report gets the
// output names to check. Findings and the closing count go to standard output, while trouble in
// reaching the folder goes to standard error.
int RunCheck(const std::string& folder, bool strict, bool verbose) {
  if (!EnterFolder(folder)) return kExitFailure;
  CheckReport report;
  report.Verbose = verbose;
  report.SettingsFile = gHostSettings.File;
  report.NewFilesDays = gHostSettings.NewFilesDays;
  report.NewFilesPath = gHostSettings.NewFilesPath;
  report.WebFolder = gHostSettings.WebFolder;
  CheckBoard(report);
  for (const Finding& finding : report.Findings) std::cout << FindingLine(finding) << "\n";
  int errors = CountErrors(report);
  int warnings = CountWarnings(report);
  std::cout << errors << (errors == 1 ? " error, " : " errors, ") << warnings
            << (warnings == 1 ? " warning" : " warnings") << " (" << report.ConferencesChecked
            << (report.ConferencesChecked == 1 ? " conference, " : " conferences, ") << report.DirectoriesChecked
            << (report.DirectoriesChecked == 1 ? " directory, " : " directories, ") << report.ListingsRead
            << (report.ListingsRead == 1 ? " listing read)" : " listings read)") << "\n";
  // Whether warnings alone make the status non-zero depends on `strict`.
  return CheckExitStatus(report, strict);
}

}  // namespace

// Declares the three commands, deals with a leading word by hand, lets the parser fill the
// variables, and runs the command chosen. The Run functions change the current folder, so any path
// that must keep its meaning is resolved before that.
int main(int argc, char** argv) {
  CLI::App app{"dorik-board " DORIK_VERSION
               ": dumps, builds and checks the binary tables of a DORIK board\n"
               "(DORIK.CNF, CNAMES.DRK, CONF.DRK and the directory tables CNAMES.DRK names)."};
  app.name("dorik-board");
  // The build is added only when it differs from the version, so an ordinary build shows a single
  // number.
  app.set_version_flag("-V,--version", std::string("dorik-board " DORIK_VERSION) +
                                           (std::string(DORIK_BUILD_VERSION) == DORIK_VERSION
                                                ? ""
                                                : " (build " DORIK_BUILD_VERSION ")"));
  std::string settingsFile;
  app.add_option("-c", settingsFile, "read the drive map from FILE instead of dorik.toml in the board folder")
      ->type_name("FILE");
  // Lets a command pass an option it does not know up to the tool, so -c is accepted after the
  // command name too, as in dump -c FILE.
  app.fallthrough();
  // Exactly one command is required, which is why at most one of the three calls near the end
  // takes effect.
  app.require_subcommand(1);
  app.footer(
      "DOS names in the tables are found as the run finds them: names with a drive letter\n"
      "through DORIK_DRIVE_A ... DORIK_DRIVE_Z (the host folder of each drive), others from\n"
      "the board folder, letters matched without regard to case.\n"
      "The drive map is read from dorik.toml in the board folder (or -c FILE), [drives]\n"
      "C = \"/srv/bbs\"; DORIK_DRIVE_C overrides it. 'dorik-board help COMMAND' shows a command's help.\n"
      "Exit status: 0 success, 1 failure (or errors found by check), 2 wrong usage or a fault in\n"
      "the settings file, 3 warnings found by check --strict. See dorik-board(1).");

  // The initial values are the defaults: the parser changes them only when the argument is given.
  std::string dumpFolder = ".", dumpOutput;
  CLI::App* dump = app.add_subcommand("dump", "Print the board in DIR as a TOML description.");
  dump->add_option("DIR", dumpFolder, "the board folder (default: the current folder)");
  dump->add_option("-o,--output", dumpOutput, "write the description to this file instead of standard output");
  dump->footer(
      "Texts are shown as their code page 437 characters in UTF-8, without trailing blanks;\n"
      "bytes the run never reads are kept as hexadecimal digits (bytes_* keys); short files,\n"
      "partial records and missing files are recorded, so build writes the same bytes back.");

  std::string buildFile, buildFolder = ".";
  CLI::App* build = app.add_subcommand("build", "Write the board's tables from a TOML description.");
  build->add_option("FILE", buildFile, "the description (- for standard input)")->required();
  build->add_option("DIR", buildFolder, "the board folder (default: the current folder; created when missing)");
  build->footer(
      "Writes DORIK.CNF, CNAMES.DRK, CONF.DRK and each [[table]] of FILE into DIR, replacing\n"
      "files of those names. The whole description is checked first: on any fault (a TOML\n"
      "error, an unknown key, a text longer than its field or with a character outside code\n"
      "page 437, a flag that is not one character, a colour value outside 0-65535) every\n"
      "fault is reported with the file, the line and the field, and nothing is written.\n"
      "Files listed in files.missing are not written; a file there already is left alone.\n"
      "Listing files and header texts are not part of the description.");

  std::string checkFolder = ".";
  CLI::App* check = app.add_subcommand("check", "Report what a run in DIR would skip or trip over; changes nothing.");
  check->add_option("DIR", checkFolder, "the board folder (default: the current folder)");
  bool checkStrict = false;
  check->add_flag("--strict", checkStrict, "warnings fail the check too (exit status 3)");
  bool checkVerbose = false;
  check->add_flag("-v,--verbose", checkVerbose, "also a note for each listing of a grouped warning");
  check->footer(
      "One line per finding, \"PLACE: error: ...\" or \"PLACE: warning: ...\", naming the file\n"
      "and the table record that names it, then a count. Only selected conferences are checked.\n"
      "Errors (exit status 1) would end the run, overwrite or lose a file, or keep a listing\n"
      "from being rewritten:\n"
      "  no DORIK.CNF: the folder is no board's working directory (the run refuses it);\n"
      "  a list path that is blank, invalid, on an unmapped drive or in a missing folder;\n"
      "  a list that is the same file as a listing, a table, a header text or another\n"
      "  list open at the same time; a listing whose backup name is invalid, such as the\n"
      "  backup LIST.TXT.BAK of a listing with an extension; a listing holding an end-of-file mark (byte 26)\n"
      "  before its end; a listing that is a table; a name whose \"..\" climbs above its\n"
      "  drive's root; a mapped drive whose folder does not exist (reported once, first).\n"
      "Warnings (exit status 0, or 3 with --strict) are what the run skips or does oddly:\n"
      "  invalid DORIK.CNF; missing or invalid CNAMES.DRK, CONF.DRK, directory tables and listings;\n"
      "  names on drives without a host folder; partial records; conferences selected\n"
      "  beyond the end of CNAMES.DRK or with a lower-case x; flags other than Y or N;\n"
      "  colour values above 15 (longer colour codes; in slots 1 and 4 change detection\n"
      "  then never finds the stamp); a listing or conference list used twice; NUL bytes\n"
      "  in a listing; a listing without any entry line; a listing that is a folder, a\n"
      "  device, a FIFO or a socket; a link that leads off the board; text above the first\n"
      "  entry line of a listing without the banner, which the first rewrite replaces (one\n"
      "  warning with the count of such listings; -v adds a note for each); a\n"
      "  listing whose entry lines read no size (columns 14-21) or no date (columns 24-31).\n"
      "Findings about a file end with its host path.");

  // The first word is examined before the parser sees it, because help is not a registered command
  // and an unknown word gets a message of its own. If an option comes first, as in -c FILE dump,
  // the parser handles everything. An empty first argument does not begin with a dash and ends up
  // as an unknown command.
  if (argc > 1 && argv[1][0] != '-') {
    std::string command = argv[1];
    if (command == "help") {
      if (argc == 2) {
        std::cout << app.help();
        return 0;
      }
      // Only the first topic is looked at; further words are ignored.
      std::string topic = argv[2];
      for (CLI::App* sub : {dump, build, check}) {
        if (sub->get_name() != topic) continue;
        std::cout << sub->help();
        return 0;
      }
      std::cerr << "dorik-board: no help for '" << topic << "' (dump, build or check)\n";
      return kExitUsage;
    }
    if (command != "dump" && command != "build" && command != "check") {
      std::cerr << "dorik-board: unknown command '" << command << "' (dump, build, check or help; see --help)\n";
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    // The parser also throws for --help and --version. exit prints the proper text and returns 0
    // for those; its various other codes are all turned into the single usage status.
    int status = app.exit(failure);
    return status == 0 ? 0 : kExitUsage;
  }
  if (!settingsFile.empty()) {
    std::error_code ignored;
    // Made absolute before any command changes the folder, so -c refers to the folder the tool was
    // started in.
    gSettingsFile = std::filesystem::absolute(settingsFile, ignored).string();
  }
  int status = kExitUsage;
  if (app.got_subcommand(dump)) status = RunDump(dumpFolder, dumpOutput);
  if (app.got_subcommand(build)) status = RunBuild(buildFile, buildFolder);
  if (app.got_subcommand(check)) status = RunCheck(checkFolder, checkStrict, checkVerbose);
  // A command returns 1 when EnterFolder fails, whatever the cause. The flag raises that to 2 when
  // the settings file was to blame.
  return gSettingsFailed ? kExitUsage : status;
}
