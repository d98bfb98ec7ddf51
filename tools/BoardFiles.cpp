/*
 * Moves a board between its files on disk and the byte strings of BoardFiles. Reading loads the
 * three fixed files first, then follows the table names found in the conference records, so the
 * conference file must be in memory before any table can be located. Writing runs in stages: map
 * and compare all names, write each file to a temporary neighbour, then rename them into place.
 * Names are mapped by MapDosPath and compared through HostFileKey, so different spellings of one
 * host file are recognised. Fixed names are relative to the current directory, which the caller
 * has to set beforehand.
 */
#include "tools/BoardFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/DosPath.h"
#include "tables/ConferenceTables.h"
#include "tables/Settings.h"

namespace {

enum class HostRead { Missing, Read, Failed };

// Sets `message` only when it returns Failed. The file type is checked before opening, since
// opening a FIFO for reading could wait for a writer.
HostRead ReadIfPresent(const std::string& hostPath, std::string& bytes, std::string& message) {
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) return HostRead::Missing;
  if (!S_ISREG(info.st_mode)) {
    message = hostPath + " is not a regular file";
    return HostRead::Failed;
  }
  if (!ReadHostFile(hostPath, bytes)) {
    message = "cannot read " + hostPath + ": " + std::strerror(errno);
    return HostRead::Failed;
  }
  return HostRead::Read;
}

bool ReadFixedFile(std::string_view name, BoardFile& file, std::string& message) {
  std::string hostPath;
  file = BoardFile{};
  // A name that cannot be mapped is no failure: the file stays marked as absent.
  if (MapDosPath(name, hostPath) != 0) return true;
  HostRead result = ReadIfPresent(hostPath, file.Bytes, message);
  if (result == HostRead::Failed) return false;
  file.Present = result == HostRead::Read;
  return true;
}

struct PendingFile {
  std::string HostPath;
  std::string TempPath;
  // Points into the caller's BoardFiles, which must stay alive and unchanged until the writing is
  // done.
  const std::string* Bytes;
  std::string Label;
};

// write may accept fewer bytes than asked for, so the loop goes on from `done`; a call interrupted
// by a signal is repeated. On false, errno still tells the cause.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// A replaced file keeps its permission bits; a new one gets what an ordinary creation would give,
// for example 0666 with a mask of 022 becomes 0644. The mask can only be read by setting it, hence
// the second call that puts it back.
mode_t NewFileMode(const std::string& hostPath) {
  struct stat info;
  if (stat(hostPath.c_str(), &info) == 0) return info.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Creates the missing folders above `hostPath`, noting each one made.
bool MakeParents(const std::string& hostPath, std::vector<std::string>& made, std::string& message) {
  std::filesystem::path parent = std::filesystem::path(hostPath).parent_path();
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  while (!parent.empty() && !std::filesystem::exists(parent, error)) {
    missing.push_back(parent);
    parent = parent.parent_path();
  }
  // The walk above collected the innermost folder first, but mkdir needs the parent to exist, so
  // creation runs backwards. For x/y/T.DAT with neither folder present, x is made and then x/y.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0777) != 0) {
      message = "cannot create folder " + it->string() + ": " + std::strerror(errno);
      return false;
    }
    made.push_back(it->string());
  }
  return true;
}

// Temporary files go first, because rmdir removes only empty folders; the folders then go
// innermost first for the same reason. Entries that have no temporary file yet have an empty
// TempPath and are passed over.
void Undo(std::vector<PendingFile>& pending, std::vector<std::string>& made) {
  for (const PendingFile& file : pending) {
    if (!file.TempPath.empty()) unlink(file.TempPath.c_str());
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
}

}  // namespace

// Resolves links and dot parts as far as the path exists, so it also works for a file still to be
// created. If that fails, the path itself serves as the key.
std::string HostFileKey(const std::string& hostPath) {
  std::error_code ignored;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(hostPath, ignored);
  return canonical.empty() ? hostPath : canonical.string();
}

std::string PathFieldName(std::string_view field) {
  return std::string(TrimTrailingBlanks(field));
}

bool ReadHostFile(const std::string& hostPath, std::string& bytes) {
  bytes.clear();
  int fd = open(hostPath.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // close may change errno, and the callers build their message from it.
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

bool ReadBoardFiles(BoardFiles& board, std::string& message) {
  board = BoardFiles{};
  if (!ReadFixedFile(kSettingsFileName, board.SettingsFile, message)) return false;
  if (!ReadFixedFile(kConferenceFileName, board.ConferenceFile, message)) return false;
  if (!ReadFixedFile(kSelectionFileName, board.SelectionFile, message)) return false;

  // A table that is one of the three files above is described as that file.
  std::vector<std::string> seen;
  // The fixed files are entered whether or not they exist, so a conference record naming one of
  // them never produces a table.
  for (std::string_view fixed : {kSettingsFileName, kConferenceFileName, kSelectionFileName}) {
    std::string hostPath;
    if (MapDosPath(fixed, hostPath) == 0) seen.push_back(HostFileKey(hostPath));
  }
  const std::string& names = board.ConferenceFile.Bytes;
  // The division drops a partial record at the end, which keeps every field view below inside the
  // bytes.
  size_t records = names.size() / kConferenceRecordLength;
  for (size_t k = 0; k < records; ++k) {
    std::string_view field(names.data() + k * kConferenceRecordLength + kDirectoryTablePathOffset,
                           kDirectoryTablePathWidth);
    std::string name = PathFieldName(field);
    std::string hostPath;
    // A blank or unmappable table name is skipped and does not make the reading fail.
    if (name.empty() || MapDosPath(name, hostPath) != 0) continue;
    std::string key = HostFileKey(hostPath);
    bool known = false;
    for (const std::string& other : seen) known = known || other == key;
    // Conferences may share a table: it is kept once, under the name used by the first record that
    // mentions it.
    if (known) continue;
    TableFile table;
    table.Path = name;
    HostRead result = ReadIfPresent(hostPath, table.Bytes, message);
    if (result == HostRead::Failed) return false;
    if (result == HostRead::Missing) continue;
    seen.push_back(key);
    board.Tables.push_back(std::move(table));
  }
  return true;
}

// The run's replacement of a file (platform/Replace.h) is not used here: it
// replaces one file at a time and ends the program when it fails, while the
// tool writes every file before it renames any and reports a failure as a
// message; so the tool keeps this short swap of its own.
bool WriteBoardFiles(const BoardFiles& board, std::vector<std::string>& written, std::string& message) {
  std::vector<PendingFile> pending;
  auto add = [&](std::string_view name, const BoardFile& file) {
    if (!file.Present) {
      std::string hostPath;
      if (MapDosPath(name, hostPath) == 0 && access(hostPath.c_str(), F_OK) == 0) {
        written.push_back(std::string(name) + ": absent from the description; the file there is left as it is");
      }
      return true;
    }
    PendingFile entry;
    if (MapDosPath(name, entry.HostPath) != 0) {
      message = std::string(name) + ": not a name this host can use";
      return false;
    }
    entry.Bytes = &file.Bytes;
    entry.Label = std::string(name);
    pending.push_back(std::move(entry));
    return true;
  };
  if (!add(kSettingsFileName, board.SettingsFile)) return false;
  if (!add(kConferenceFileName, board.ConferenceFile)) return false;
  if (!add(kSelectionFileName, board.SelectionFile)) return false;
  for (const TableFile& table : board.Tables) {
    PendingFile entry;
    int code = MapDosPath(table.Path, entry.HostPath);
    if (code != 0) {
      message = table.Path + ": not a name this host can use";
      return false;
    }
    entry.Bytes = &table.Bytes;
    entry.Label = table.Path;
    pending.push_back(std::move(entry));
  }
  // Two entries for one host file would both be written, and the later rename would silently
  // replace the earlier result. This is settled before any folder or temporary file is made.
  for (size_t i = 0; i < pending.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (HostFileKey(pending[i].HostPath) == HostFileKey(pending[j].HostPath)) {
        message = pending[i].Label + " and " + pending[j].Label + " name the same file " + pending[i].HostPath;
        return false;
      }
    }
  }

  std::vector<std::string> made;
  for (PendingFile& file : pending) {
    if (!MakeParents(file.HostPath, made, message)) {
      Undo(pending, made);
      return false;
    }
    // The temporary file lies in the target's own folder because rename works only within one file
    // system.
    std::string pattern = file.HostPath + ".new-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
      message = "cannot create a file beside " + file.HostPath + ": " + std::strerror(errno);
      Undo(pending, made);
      return false;
    }
    // Noted before writing starts, so that Undo also removes a half-written file.
    file.TempPath = pattern;
    // mkstemp creates the file readable by its owner only, so the mode has to be set. The sync
    // comes before the rename, so that the final name is not given to content that has not reached
    // the disk. The first step that fails ends the chain and leaves its errno for the next line.
    bool good = WriteAll(fd, *file.Bytes) && fchmod(fd, NewFileMode(file.HostPath)) == 0 && fsync(fd) == 0;
    int saved = errno;
    // The descriptor is closed even after a failure, but a close error is reported only if nothing
    // went wrong earlier.
    if (close(fd) != 0 && good) {
      good = false;
      saved = errno;
    }
    if (!good) {
      message = "cannot write " + file.TempPath + ": " + std::strerror(saved);
      Undo(pending, made);
      return false;
    }
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    PendingFile& file = pending[i];
    if (rename(file.TempPath.c_str(), file.HostPath.c_str()) != 0) {
      // Files renamed before this one are already in place; say so.
      message = "cannot replace " + file.HostPath + ": " + std::strerror(errno);
      if (i > 0) message += " (" + std::to_string(i) + " of " + std::to_string(pending.size()) + " files were already replaced)";
      // Entries before i have already been renamed and have no temporary file left, so the removal
      // starts at i.
      for (size_t j = i; j < pending.size(); ++j) unlink(pending[j].TempPath.c_str());
      return false;
    }
    file.TempPath.clear();
    written.push_back(file.Label + ": wrote " + std::to_string(file.Bytes->size()) + " bytes to " + file.HostPath);
  }
  return true;
}
