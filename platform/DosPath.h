// The mapping of DOS file names onto the host file system.
//
// A DOS name has an optional drive letter and colon, components separated by
// backslashes (a "/" separates them too), each a name of up to eight
// characters with an optional extension of up to three. Trailing blanks are
// no part of a name. A drive letter maps through the host folders named by
// DORIK_DRIVE_A to DORIK_DRIVE_Z (DORIK_DRIVE_C=/srv/bbs maps C:\BBS\DIR1 to
// /srv/bbs/BBS/DIR1; a relative folder is taken from the current directory
// when the map is read); a name without a drive is taken from the current
// directory, and one that starts with a backslash from the root of the
// current drive: the folder of the mapped drive that holds the current
// directory, or the current directory itself when no mapped drive holds it.
// "." and ".." resolve; ".." stops at the root, so no name leaves the board. Each component is matched
// case-insensitively against the entries that exist (an exact match first);
// a component that matches nothing takes its name upper-cased. Components
// longer than eight and three characters are allowed, as the host allows
// them; one that matches no entry whole finds the entry of its DOS-shortened
// form.
#ifndef DORIK_PLATFORM_DOSPATH_H
#define DORIK_PLATFORM_DOSPATH_H

#include <string>
#include <string_view>

// The longest canonical DOS path (drive, colon and backslash included).
constexpr int kMaxCanonicalPath = 129;

// Maps `name` to a host path. Returns 0 on success, or the error code of the
// failure: kBadFileNameOrNumber for an empty name, kBadFileName for a name
// that breaks the DOS rules, kPathNotFound for a drive with no host folder.
// A missing directory is not detected here: opening the host path fails.
// The run maps names through MapForAccess (Replace.h), which also completes
// what is pending for the file; this plain mapping is the board tool's.
int MapDosPath(std::string_view name, std::string& hostPath);

// The DOS name rule alone: 0 when `name` is a valid DOS name, or the code
// MapDosPath would give for it (drives are not looked up). Invalid: a control
// character, any of * ? " + , : ; < = > [ ] | (a colon only as the drive's),
// a second dot in one component, or a canonical path ("X:\" and the
// components from the root; for a relative name its own components) over
// kMaxCanonicalPath characters.
int CheckDosName(std::string_view name);

// True when the drive letter (A-Z, either case) has a host folder.
bool DriveIsMapped(char drive);

// Tells the path mapping that the system itself created, renamed or removed
// the entry at `hostPath`, so that what it knows of the folder stays current
// (the names of a folder are read once and kept while the folder is unchanged).
void NoteHostEntryChanged(const std::string& hostPath);

// As NoteHostEntryChanged, when the system knows the entry now exists
// (created, renamed to) or not (removed, renamed away).
void NoteHostEntryCreated(const std::string& hostPath);
void NoteHostEntryRemoved(const std::string& hostPath);

// Notes that the system itself created, renamed or removed an entry that no
// DOS name reaches (a temporary file) in the folder of `hostPath`, so that
// the folder's known names stay current.
void NoteFolderChanged(const std::string& hostPath);

// Starts a round of look-ups (the run starts one per directory step):
// within it, each folder is checked against the host once; the changes the
// system makes itself are noted as they happen.
void BeginLookupRound();

// Forgets the current directory and the folders' names (tests that change
// the current directory).
void ForgetCurrentDirectory();

// Reads the drive map from the environment again (tests change it).
void ReloadDriveMap();

// The drive letters A to Z.
constexpr int kDriveLetterCount = 26;

// Uses the given host folders as the drive map (A first; an empty one maps
// nothing) instead of the environment. A relative folder is taken from the
// current directory.
void UseDriveFolders(const std::string folders[kDriveLetterCount]);

// True when a ".." of `name` would climb above the root of its drive: DOS
// stops such a path at the root, which names another file than the board's
// author may have meant.
bool PathClimbsAboveRoot(std::string_view name);

// True when the host path, with every link on the way resolved, lies inside
// a mapped drive's folder or the current directory.
bool HostPathIsOnBoard(const std::string& hostPath);

#endif
