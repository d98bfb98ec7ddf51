// Reading a board description (the TOML text that dorik-board dump writes)
// back into the bytes of the board's binary files.
//
// Everything is checked before anything is written: each key must be known,
// each text must fit its field and hold only code page 437 characters, each
// flag must be one character, each colour value 0 to 65535, each run of
// hexadecimal digits the right number of bytes. Every fault is reported with
// the description's file name, the line and the field.
#ifndef DORIK_TOOLS_BOARDBUILD_H
#define DORIK_TOOLS_BOARDBUILD_H

#include <string>
#include <string_view>
#include <vector>

#include "tools/BoardFiles.h"

struct BoardDescription {
  BoardFiles Files;
  std::vector<int> TableLines;                // line of each table's path, in the order of Files.Tables
  std::vector<std::string> NamedTables;       // directory_table of each conference record, trailing blanks removed
};

// Parses and checks the description; `source` names it in messages. Appends
// one message per fault to `errors`; true when there is none.
bool ParseBoardDescription(std::string_view text, const std::string& source, BoardDescription& description,
                           std::vector<std::string>& errors);

// The checks that depend on the host: every directory table's name must map
// onto a host file (DosPath.h, from the current directory), no two files may
// be the same host file, and a table that no conference names is a warning.
bool CheckDescriptionNames(const BoardDescription& description, const std::string& source,
                           std::vector<std::string>& errors, std::vector<std::string>& warnings);

#endif
