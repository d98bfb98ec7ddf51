/*
 * Turns the command line and the host's settings file into the options of one run, or into an exit
 * status when no run is to start. Control passes through parsing, the early answers for help and
 * version, the change to the board folder, the settings with the environment's drive folders over
 * them, and the test for DORIK.CNF. The order matters: the folder change moves the process's
 * working directory, from which later relative paths are taken. Values given on the command line
 * win over those of the settings file.
 */
#include "cli/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/HostSettings.h"
#include "platform/DosPath.h"

#ifndef DORIK_BUILD_VERSION
// A build without this macro answers --version with "dorik 3.0 (build unknown)".
#define DORIK_BUILD_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: dorik [-C DIR] [-c FILE] [-q | -v] [--strict] [--new-files DAYS] [--web DIR]\n";

constexpr const char* kHelp =
    "Keeps a bulletin board's file lists up to date: counts the files of every\n"
    "directory of the conferences CONF.DRK selects, gives changed listings a new\n"
    "banner (the old text kept as NAME.BAK) and writes the conference lists, the\n"
    "summary list and ALLFILES.TXT as DORIK.CNF asks. Run it in the board's\n"
    "working directory (where DORIK.CNF is).\n"
    "\n"
    "Options:\n"
    "  -C DIR            run in DIR, the board's working directory (first of all)\n"
    "  -c FILE           read the settings from FILE instead of dorik.toml\n"
    "  -q, --quiet       print errors only (no warnings, no closing line)\n"
    "  -v, --verbose     also a line per conference, missing listings and a summary\n"
    "      --strict      end with status 3 when the run gave any warning\n"
    "      --new-files DAYS\n"
    "                    also write the new-files list: the entries of the last DAYS days\n"
    "      --web DIR     also write the web pages into the host folder DIR\n"
    "  -h, --help        print this help and exit\n"
    "  -V, --version     print the version and exit\n"
    "\n"
    "Settings file (dorik.toml in the working directory, or -c FILE):\n"
    "  [drives]          the host folder of each drive letter: C = \"/srv/bbs\"\n"
    "  [new_files]       days = 7, path = \"NEWFILES.TXT\"\n"
    "  [web]             folder = \"/var/www/bbs\"\n"
    "DORIK_DRIVE_C=/srv/bbs in the environment overrides the file's entry for C.\n"
    "\n"
    "Exit status: 0 done; 1 no DORIK.CNF here, or the run ended with an error\n"
    "report; 2 wrong usage or a fault in the settings file; 3 warnings with\n"
    "--strict; 75 another run holds this board's lock.\n"
    "See dorik(1).\n";

void Complain(const std::string& message) { std::fprintf(stderr, "dorik: %s\n", message.c_str()); }

// Hands back the status, so a caller can report the fault and set its exit status in one
// statement.
int UsageError(const std::string& message) {
  Complain(message);
  std::fputs(kUsage, stderr);
  std::fputs("Try 'dorik --help' for more information.\n", stderr);
  return kExitUsage;
}

std::string CurrentFolder() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

// The options as given on the command line.
struct Given {
  std::string Folder;
  std::string SettingsFile;
  bool Quiet = false;
  bool Verbose = false;
  bool Strict = false;
  // -1 stands for "not given", because 0 is a number of days the option accepts.
  int NewFilesDays = -1;
  std::string WebFolder;
  bool Help = false;
  bool Version = false;
};

// DAYS of --new-files: plain decimal digits (no sign, no base prefix such
// as 0x, no exponent), at most kMaxNewFilesDays.
bool ReadDays(const std::string& text, int& days) {
  // At most five characters keep the sum below at 99999 or less, so it cannot overflow an int.
  // Leading zeros count too: "00007" gives 7, "000007" is refused.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxNewFilesDays) return false;
  // Written only on success; refused text leaves the caller's value as it was.
  days = value;
  return true;
}

// Parses the arguments; false with the exit status on a usage error.
bool ParseArguments(int argc, char** argv, Given& given, int& status) {
  CLI::App app{"dorik"};
  app.name("dorik");
  // Called without a name, this removes CLI11's built-in help flag. With it, -h would throw a
  // ParseError subclass and end in the usage-error branch below.
  app.set_help_flag();
  app.allow_extras(false);
  app.add_flag("-h,--help", given.Help);
  app.add_flag("-V,--version", given.Version);
  app.add_option("-C", given.Folder)->type_name("DIR");
  app.add_option("-c", given.SettingsFile)->type_name("FILE");
  CLI::Option* quiet = app.add_flag("-q,--quiet", given.Quiet);
  CLI::Option* verbose = app.add_flag("-v,--verbose", given.Verbose);
  quiet->excludes(verbose);
  app.add_flag("--strict", given.Strict);
  // Taken as text so that ReadDays, not the library's own number conversion, decides which
  // spellings pass.
  std::string newFilesDays;
  app.add_option("--new-files", newFilesDays)->type_name("DAYS");
  app.add_option("--web", given.WebFolder)->type_name("DIR");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    status = UsageError(failure.what());
    return false;
  }
  // A name the host cannot take whole is no name: an empty one would mean
  // the current folder, or no settings file at all.
  const struct {
    const char* Option;
    const std::string& Value;
    const char* What;
  } names[] = {{"-C", given.Folder, "folder"}, {"-c", given.SettingsFile, "file"}, {"--web", given.WebFolder, "folder"}};
  for (const auto& name : names) {
    // The count tells an option that was left out, whose value is also empty, from one given with
    // an empty value.
    if (app.count(name.Option) == 0 || !name.Value.empty()) continue;
    status = UsageError(std::string(name.Option) + ": the " + name.What + " must not be empty");
    return false;
  }
  if (app.count("--new-files") != 0 && !ReadDays(newFilesDays, given.NewFilesDays)) {
    status = UsageError("--new-files: " + newFilesDays + " is not a whole number of days from 0 to " +
                        std::to_string(kMaxNewFilesDays) + " in plain decimal digits");
    return false;
  }
  return true;
}

// False means the caller must end with the given status, which is success after help or version.
// On true, status is left untouched. Options may be partly filled on false, since the drive
// folders are stored before the board is looked for.
bool Prepare(int argc, char** argv, RunOptions& options, int& status) {
  Given given;
  if (!ParseArguments(argc, argv, given, status)) return false;
  // Answered before any folder or settings are touched, so help works outside a board. It wins
  // over --version when both are given.
  if (given.Help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    // The flush brings out a write error, such as a full disk, while the status can still report
    // it.
    status = std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    return false;
  }
  if (given.Version) {
    std::string build = DORIK_BUILD_VERSION;
    std::printf("dorik 3.0%s\n", build == "3.0" ? "" : (" (build " + build + ")").c_str());
    std::puts("File listing maintenance for bulletin boards.");
    status = std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    return false;
  }

  // Comes before the settings are read, so a relative -c path is looked up inside DIR, not in the
  // folder dorik was started from.
  if (!given.Folder.empty() && chdir(given.Folder.c_str()) != 0) {
    Complain("cannot change to the board folder " + given.Folder + ": " + std::strerror(errno));
    status = kExitUsage;
    return false;
  }
  // Every path of the board is taken from the working directory: a folder
  // the host cannot name (deeper than PATH_MAX) ends the run at once.
  char name[PATH_MAX];
  if (getcwd(name, sizeof name) == nullptr) {
    Complain(std::string("cannot name the working directory (") + std::strerror(errno) +
             "); run dorik from a shorter path");
    status = kExitFailure;
    return false;
  }
  std::string folder = CurrentFolder();

  // The settings file: the one named with -c (it must exist), or dorik.toml
  // of the working directory when there is one.
  HostSettings host;
  std::vector<std::string> errors;
  bool named = !given.SettingsFile.empty();  // -c "" was refused above
  std::string file = named ? given.SettingsFile : std::string(kHostSettingsFileName);
  // The environment is applied after the file so that it overrides it, and the check comes last to
  // see the final folders. What stops the run is a non-empty error list, not this return value.
  if (ReadHostSettings(file, named, host, errors)) {
    ApplyDriveEnvironment(host);
    CheckDriveFolders(host, errors);
  }
  if (!errors.empty()) {
    for (const std::string& error : errors) Complain(error);
    Complain("the run did not start (see dorik(1), SETTINGS FILE)");
    status = kExitUsage;
    return false;
  }
  for (int drive = 0; drive < kDriveLetterCount; ++drive) options.DriveFolders[drive] = host.DriveFolders[drive];
  UseDriveFolders(options.DriveFolders);

  // No board, no run: a folder without DORIK.CNF is no board's working
  // directory, and a run there would create the tables empty.
  std::string settingsPath;
  struct stat info;
  // A name that cannot be mapped is reported like a missing file.
  if (MapDosPath("DORIK.CNF", settingsPath) != 0 || stat(settingsPath.c_str(), &info) != 0) {
    Complain("no board in " + folder + ": there is no DORIK.CNF (run dorik in the board's working directory, or name it with -C DIR)");
    status = kExitFailure;
    return false;
  }

  options.WorkingDirectory = folder;
  options.SettingsFile = host.File;
  // Quiet and verbose never meet here, as the parser refuses the pair.
  options.Level = given.Quiet ? WarningLevel::Quiet : (given.Verbose ? WarningLevel::Verbose : WarningLevel::Normal);
  options.Strict = given.Strict;
  // With days = 7 in the file, --new-files 0 gives 0 and leaving the option out gives 7.
  options.NewFilesDays = given.NewFilesDays >= 0 ? given.NewFilesDays : host.NewFilesDays;
  options.NewFilesPath = host.NewFilesPath;
  options.WebFolder = !given.WebFolder.empty() ? given.WebFolder : host.WebFolder;
  options.WebFileLinks = host.WebFileLinks;
  return true;
}

}  // namespace

// Exceptions stop here: whatever Prepare throws becomes a message and the usage status.
bool PrepareRun(int argc, char** argv, RunOptions& options, int& status) {
  try {
    return Prepare(argc, argv, options, status);
  } catch (const std::exception& failure) {
    Complain(failure.what());
  } catch (...) {
    Complain("unexpected failure while reading the command line and the settings");
  }
  status = kExitUsage;
  return false;
}
