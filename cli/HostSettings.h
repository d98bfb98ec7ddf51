// The host side of a board: the settings file (dorik.toml) that tells DORIK
// and dorik-board which host folder is the root of each drive, and the
// options of the new-files list and the web pages.
//
//   [drives]
//   C = "/srv/bbs"          # C:\BBS\DIR1 is /srv/bbs/BBS/DIR1
//   D = "../cdrom"          # a relative folder is taken from the file's folder
//   [new_files]
//   days = 7                # the new-files list: entries of the last 7 days
//   path = "NEWFILES.TXT"   # a DOS name, taken from the board's working directory
//   [web]
//   folder = "/var/www/bbs" # the web pages (a host folder)
//
// An environment variable DORIK_DRIVE_X overrides the file's entry for drive
// X (an empty value leaves the drive without a host folder). The reader is
// compiled with exceptions (toml++ throws); every failure comes back as a
// message "FILE:LINE: KEY: what is wrong".
#ifndef DORIK_CLI_HOSTSETTINGS_H
#define DORIK_CLI_HOSTSETTINGS_H

#include <string>
#include <vector>

#include "platform/DosPath.h"
#include "writers/NewFilesList.h"
#include "writers/WebSite.h"

constexpr const char* kHostSettingsFileName = "dorik.toml";

// The new-files list reaches back at most this many days (dorik.toml's
// new_files.days and --new-files).
constexpr int kMaxNewFilesDays = 36500;

struct HostSettings {
  std::string File;                            // the settings file read; empty when there is none
  std::string DriveFolders[kDriveLetterCount];   // A = 0; empty: the drive has no host folder
  std::string DriveSources[kDriveLetterCount];   // "dorik.toml:3: drives.C" or "DORIK_DRIVE_C"

  // The new-files list: off when NewFilesDays is below 0.
  int NewFilesDays = -1;
  std::string NewFilesPath{kNewFilesDefaultPath};

  // The web pages: off when empty.
  std::string WebFolder;
  std::vector<WebFileLink> WebFileLinks;  // [web.files]: DOS folder or listing = URL prefix
};

// Reads the settings file `path`. A missing file is no fault unless
// `required` (a file named with -c); `settings.File` stays empty then.
// Returns false and adds one message per fault to `errors` on an unreadable
// file, a TOML syntax error, an unknown table or key, or a bad value;
// nothing of a faulty file is used. Only a plain file of at most 1 MiB is
// read (a FIFO, a device or a folder is refused without waiting), text
// nested deeper than 64 levels (tables, arrays, the parts of a dotted key)
// is refused before it is parsed, no string may hold a NUL character, and
// days are written in plain decimal digits.
bool ReadHostSettings(const std::string& path, bool required, HostSettings& settings,
                      std::vector<std::string>& errors);

// Lets DORIK_DRIVE_A ... DORIK_DRIVE_Z override the file's drive entries.
void ApplyDriveEnvironment(HostSettings& settings);

// One message per drive whose host folder does not exist or is no folder:
// "dorik.toml:3: drives.C: /srv/bbz: No such file or directory".
void CheckDriveFolders(const HostSettings& settings, std::vector<std::string>& errors);

#endif
