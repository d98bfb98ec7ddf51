#include "console/Warnings.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

WarningLevel gLevel = WarningLevel::Normal;
int gCount = 0;
std::map<char, std::vector<std::string>> gUnmapped;

void Print(const std::string& line) {
  if (gLevel == WarningLevel::Quiet) return;
  std::fprintf(stderr, "dorik: %s\n", line.c_str());
}

}  // namespace

void SetWarningLevel(WarningLevel level) { gLevel = level; }

void WarnUnmappedDrive(char drive, std::string_view listingPath) {
  gUnmapped[drive].emplace_back(listingPath);
}

void WarnNotPlainFile(std::string_view listingPath, std::string_view hostPath, std::string_view what) {
  ++gCount;
  Print("skipped " + std::string(listingPath) + " (" + std::string(hostPath) + "): is " + std::string(what) +
        ", not a listing file");
}

void WarnListingChanged(std::string_view listingPath) {
  ++gCount;
  Print("the board changed " + std::string(listingPath) +
        " during the run; it was left as the board wrote it and is rewritten by the next run");
}

void NoteMissingListing(std::string_view listingPath, std::string_view hostPath) {
  if (gLevel != WarningLevel::Verbose) return;
  Print("no listing " + std::string(listingPath) + " (" + std::string(hostPath) + ")");
}

void FlushWarnings() {
  for (const auto& [drive, paths] : gUnmapped) {
    ++gCount;
    std::string line = std::string("drive ") + drive + ": has no host folder; skipped " +
                       std::to_string(paths.size()) + " directories";
    Print(line + " (set DORIK_DRIVE_" + drive + " or [drives] " + drive + " in dorik.toml)");
  }
  gUnmapped.clear();
}

int WarningCount() { return gCount; }
