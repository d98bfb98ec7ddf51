// Whole-file services by file name: existence, copy, delete and the file's
// DOS time stamp. Ordinary failures are reported only through the results.
#ifndef DORIK_PLATFORM_FILESERVICES_H
#define DORIK_PLATFORM_FILESERVICES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// -1 when the named file exists and can be opened for reading, 0 otherwise
// (a missing file, a directory's name, an invalid name).
int16_t FileExists(std::string_view name);

// Copies source to destination through one buffer; the destination gets the
// source's modification time. 0 on success, a positive system error number
// when the source cannot be opened (2 missing file, 3 missing directory,
// 4 no handle free, 5 access refused), -1 when the destination cannot be
// created or written.
int16_t CopyFile(std::string_view source, std::string_view destination);

// Makes destination a backup of source: the same bytes and time stamp, with
// the results of CopyFile. Where the host allows it (a plain file with one
// name that no channel writes, a destination that does not exist) the
// backup is a second name for the source's file rather than a copy of it;
// this is only sound for a source that is afterwards replaced as a whole
// (OpenReplacementChannel), never written in place.
int16_t BackupFile(std::string_view source, std::string_view destination);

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

#endif
