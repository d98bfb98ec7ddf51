// The board's binary files as raw bytes: DORIK.CNF, CNAMES.DRK, CONF.DRK and
// the directory tables that CNAMES.DRK names.
//
// Reading takes them from the current directory, each name mapped onto the
// host as the run maps it (DosPath.h). Writing puts each file's bytes into a
// temporary file in its folder, synced, and renames the temporary files over
// the files only when all of them are written: a failure while writing leaves
// every file as it was; a failed rename leaves the files renamed before it
// replaced, and the message says how many.
#ifndef DORIK_TOOLS_BOARDFILES_H
#define DORIK_TOOLS_BOARDFILES_H

#include <string>
#include <string_view>
#include <vector>

struct BoardFile {
  bool Present = false;
  std::string Bytes;
};

struct TableFile {
  std::string Path;   // the DOS name as a conference record gives it, trailing blanks removed
  std::string Bytes;
};

struct BoardFiles {
  BoardFile SettingsFile;     // DORIK.CNF
  BoardFile ConferenceFile;   // CNAMES.DRK
  BoardFile SelectionFile;    // CONF.DRK
  std::vector<TableFile> Tables;  // the directory tables that exist, in order of first mention
};

// The DOS name held in a blank-padded path field, trailing blanks removed.
std::string PathFieldName(std::string_view field);

// A key that is equal for two host paths naming the same file.
std::string HostFileKey(const std::string& hostPath);

// Reads a whole host file. False when it cannot be opened as a regular file.
bool ReadHostFile(const std::string& hostPath, std::string& bytes);

// Reads the board from the current directory. Fails (false, with a message)
// only when a file exists but cannot be read.
bool ReadBoardFiles(BoardFiles& board, std::string& message);

// Writes the present files of `board` into the current directory; absent
// files are not touched. `written` receives a line per file written or left
// alone. On failure `message` says why, and which files were replaced
// already when a rename failed.
bool WriteBoardFiles(const BoardFiles& board, std::vector<std::string>& written, std::string& message);

#endif
