// Whole-file services by file name: existence, copy, delete and the file's
// DOS time stamp. Ordinary failures are reported only through the results.
#ifndef DORIK_PLATFORM_FILESERVICES_H
#define DORIK_PLATFORM_FILESERVICES_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/Replace.h"

// -1 when the named file exists and can be opened for reading, 0 otherwise
// (a missing file, a directory's name, an invalid name).
int16_t FileExists(std::string_view name);

// Copies source to destination through one buffer; the destination gets the
// source's modification time. 0 on success, a positive system error number
// when the source cannot be opened (2 missing file, 3 missing directory,
// 4 no handle free, 5 access refused), -1 when the destination cannot be
// created or written.
int16_t CopyFile(std::string_view source, std::string_view destination);

// Prepares the backup of a listing that is about to be rewritten: the
// listing must be a readable plain file, both its folder and the backup's
// must take new names, and the backup's name must not be a folder. Fills
// `plan` (what was read, the backup's host path) for the listing's
// replacement, which makes the backup when it commits. 0, or a positive
// status as CopyFile gives for a source that cannot be read (-1 for a
// backup that cannot be made, -2 for a listing this run may not replace,
// with the reason in `plan.Refusal`).
// `opened`, when given, is the status of the listing as a channel opened it
// for reading: the file the plan expects at the commit.
int16_t PrepareBackup(std::string_view listing, std::string_view backup, ReplacePlan& plan,
                      const struct stat* opened = nullptr);

// What a name is on the host.
enum class HostFileKind { Missing, UnmappedDrive, Plain, Folder, Device, Fifo, Socket };

// What the named file is (links followed); `hostPath` receives its host
// path. A plain file that cannot be read is Missing.
HostFileKind ClassifyFile(std::string_view name, std::string& hostPath);

// As ClassifyFile, and a plain file is left open for reading on the Input
// channel `channel` (from one opening: a file removed after the look is
// Missing). A file that cannot be read is Missing.
HostFileKind OpenPlainFile(std::string_view name, int channel, std::string& hostPath);

// "a folder", "a device", "a FIFO", "a socket".
std::string_view HostFileKindName(HostFileKind kind);

// The longest name DeleteFile accepts (trailing blanks aside).
constexpr size_t kMaxDeleteName = 64;

// Deletes the named file (names of 1 to 64 characters); reports nothing.
void DeleteFile(std::string_view name);

// The file's time of last write in local time, seconds rounded down to an
// even number. On failure hour is -1 and minute and second are untouched.
void FileTime(std::string_view name, int16_t& hour, int16_t& minute, int16_t& second);

// The file's date of last write in local time. On failure month is -1 and
// day and year are untouched.
void FileDate(std::string_view name, int16_t& month, int16_t& day, int16_t& year);

// FileDate and FileTime of a file whose time of last write is `modified`
// (from an open file's status): month and hour are -1 when it cannot be told.
void StampOfTime(const struct timespec& modified, int16_t& month, int16_t& day, int16_t& year, int16_t& hour,
                 int16_t& minute, int16_t& second);

#endif
