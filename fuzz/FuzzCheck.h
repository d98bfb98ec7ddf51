// What the fuzz targets share: a check that stops the fuzzer with a message
// when a property fails, and a scratch folder for the files a target writes
// (on a memory file system where there is one, so flushing costs nothing).
#ifndef DORIK_FUZZ_FUZZCHECK_H
#define DORIK_FUZZ_FUZZCHECK_H

#include "platform/DosPath.h"
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Ends the fuzzer with a crash report when `condition` fails.
#define FUZZ_CHECK(condition, what)                                                   \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      __builtin_trap();                                                               \
    }                                                                                 \
  } while (0)

// Removes DORIK_DRIVE_A to DORIK_DRIVE_Z from the environment, so that no
// drive letter of a fuzzed name reaches a host folder.
inline void ForgetDriveFolders() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("DORIK_DRIVE_") + letter;
    unsetenv(name.c_str());
  }
}

inline std::string& FuzzScratchFolder() {
  static std::string folder;
  return folder;
}

// Removes the scratch folder and its files (the targets make no folders).
inline void RemoveFuzzScratchFolder() {
  const std::string& folder = FuzzScratchFolder();
  if (folder.empty()) return;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

// Creates a fresh folder for the target's files, makes it the current
// directory and returns its path; it is removed when the fuzzer exits.
// Called once, from the fuzzer's initialisation.
inline std::string EnterFuzzScratchFolder() {
  const char* bases[] = {"/dev/shm", getenv("TMPDIR"), "/tmp"};
  for (const char* base : bases) {
    if (base == nullptr || *base == '\0' || access(base, W_OK) != 0) continue;
    std::string pattern = std::string(base) + "/dorik-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) continue;
    if (chdir(pattern.c_str()) != 0) continue;
    ForgetCurrentDirectory();  // the path mapping takes names from here on
    FuzzScratchFolder() = pattern;
    atexit(RemoveFuzzScratchFolder);
    return pattern;
  }
  std::fprintf(stderr, "no scratch folder could be made\n");
  abort();
}

#endif
