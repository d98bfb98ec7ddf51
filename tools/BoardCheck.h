// The board check: what a run in the current directory would skip or trip
// over, or what its first rewrite would drop, found by reading the board's
// files without changing any of them.
//
// Errors are what would end the run, overwrite or lose the operator's files,
// or keep a listing from ever being rewritten: an unusable list path, a list
// written over another file, a listing whose backup name is invalid, a
// listing holding text after an end-of-file mark, a name whose ".." climbs
// above its drive's root, a mapped drive whose folder is not there (reported
// once, first). Warnings are what the run would quietly skip or do oddly:
// missing tables and listings, listings that are folders, devices, FIFOs or
// sockets, drives without a host folder, colour values above 15, conferences
// selected beyond the end of CNAMES.DRK, a list path or listing used twice,
// a link that leads off the board, NUL bytes, odd flag characters, text
// above the first entry line of a listing the system never rewrote, and a
// listing whose entry lines are laid out in other columns.
#ifndef DORIK_TOOLS_BOARDCHECK_H
#define DORIK_TOOLS_BOARDCHECK_H

#include <string>
#include <vector>

struct Finding {
  bool IsError;
  std::string Place;     // the file, and the table and record that name it
  std::string Message;
  std::string HostPath;  // the host file the finding is about, or empty
  bool IsNote = false;   // one case of a grouped warning (with Verbose only); counts as nothing
};

struct CheckReport {
  // In: a note for each case of a grouped warning (dorik-board check -v).
  // Text above the first entry line, which the first rewrite replaces, is
  // one warning with the count of such listings; every fresh board has it.
  bool Verbose = false;
  // In: what the settings file (dorik.toml, or -c FILE) asks beside the
  // drive map, so that the outputs it names are checked against the files
  // the run reads (an error: dorik refuses to run, with status 2).
  std::string SettingsFile;   // the file read; empty when there is none
  int NewFilesDays = -1;      // the new-files list: off when below 0
  std::string NewFilesPath;
  std::string WebFolder;      // the web pages: off when empty
  std::vector<Finding> Findings;
  int ConferencesChecked = 0;
  int DirectoriesChecked = 0;
  int ListingsRead = 0;
};

// Checks the board in the current directory.
void CheckBoard(CheckReport& report);

// "PLACE: error: MESSAGE", "PLACE: warning: MESSAGE" or "PLACE: note:
// MESSAGE", followed by " (host path PATH)" for a finding about a host file.
std::string FindingLine(const Finding& finding);

int CountErrors(const CheckReport& report);
int CountWarnings(const CheckReport& report);  // the notes aside

// The exit status of the check: kCheckFoundErrors when there are errors
// (a folder without DORIK.CNF is no board: an error, as the run refuses
// it); with `strict`, kCheckFoundWarnings when there are warnings only;
// else 0.
constexpr int kCheckFoundErrors = 1;
constexpr int kCheckFoundWarnings = 3;
int CheckExitStatus(const CheckReport& report, bool strict);

#endif
