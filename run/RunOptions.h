// What the operator asked for on the command line and in the settings file
// (dorik.toml). A run with the defaults is the plain run: no option changes
// anything a run without options writes.
#ifndef DORIK_RUN_RUNOPTIONS_H
#define DORIK_RUN_RUNOPTIONS_H

#include <string>
#include <vector>

#include "console/Warnings.h"
#include "platform/DosPath.h"
#include "writers/NewFilesList.h"
#include "writers/WebSite.h"

struct RunOptions {
  std::string WorkingDirectory;  // -C DIR; empty: the current directory
  std::string SettingsFile;      // -c FILE; empty: dorik.toml in the working directory, when present
  WarningLevel Level = WarningLevel::Normal;
  bool Strict = false;           // any warning makes the exit status 3

  // Host folder of each drive letter (A = 0): the settings file's [drives],
  // overridden by DORIK_DRIVE_X. Empty: the drive has no host folder.
  std::string DriveFolders[kDriveLetterCount];

  // The new-files list: off when NewFilesDays is below 0.
  int NewFilesDays = -1;
  std::string NewFilesPath{kNewFilesDefaultPath};  // a DOS name, taken from the working directory

  // The web pages: off when WebFolder is empty (a host folder).
  std::string WebFolder;
  std::vector<WebFileLink> WebFileLinks;  // the download links of dorik.toml's [web.files]
};

#endif
