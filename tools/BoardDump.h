// The board description: a TOML text that names every field of the board's
// binary files, written from their bytes.
//
// The description holds everything needed to write the files again byte for
// byte: texts without their trailing blanks (the build pads them again),
// uninterpreted bytes as hexadecimal digits (left out when all zero), the
// length of a DORIK.CNF shorter than its record, bytes after the last whole
// record, conferences selected beyond the end of CNAMES.DRK, and the files
// that are absent.
#ifndef DORIK_TOOLS_BOARDDUMP_H
#define DORIK_TOOLS_BOARDDUMP_H

#include <string>

#include "tools/BoardFiles.h"

std::string DumpBoard(const BoardFiles& board);

#endif
