// The board check: what a run in the current directory would skip or trip
// over, found by reading the board's files without changing any of them.
//
// Errors are what would end the run, overwrite or lose the operator's files,
// or keep a listing from ever being rewritten: an unusable list path, a list
// written over another file, a listing whose backup name is invalid, a
// listing holding an end-of-file mark before its end or line feeds without
// carriage returns. Warnings are what the run would quietly skip or do oddly:
// missing tables and listings, drives without a host folder, colour values
// above 15, conferences selected beyond the end of CNAMES.DRK, a list path or
// listing used twice, NUL bytes, odd flag characters.
#ifndef DORIK_TOOLS_BOARDCHECK_H
#define DORIK_TOOLS_BOARDCHECK_H

#include <string>
#include <vector>

struct Finding {
  bool IsError;
  std::string Place;    // the file, and the table and record that name it
  std::string Message;
};

struct CheckReport {
  std::vector<Finding> Findings;
  int ConferencesChecked = 0;
  int DirectoriesChecked = 0;
  int ListingsRead = 0;
};

// Checks the board in the current directory.
void CheckBoard(CheckReport& report);

// "PLACE: error: MESSAGE" or "PLACE: warning: MESSAGE".
std::string FindingLine(const Finding& finding);

int CountErrors(const CheckReport& report);

#endif
