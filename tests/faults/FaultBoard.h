// Generated boards for the fault tests, and the test that tells whether a
// listing survived a failed or interrupted run.
//
// A board has two conferences: the Main Board (regular directories under
// DIRS, Recent and Private Uploads under UPLOADS) and a second conference
// (directories under AREA2, its Recent Uploads, and one directory that is the
// Main Board's first, so it is shared and never rewritten there). Some
// directories have a header text, TITLE is copied into every rewrite, and the
// listings carry an old header above bodies of entry lines of every state,
// continuation lines and blank lines.
//
// For each listing the board knows its body (the lines from the first entry
// line on) and the text of a complete rewrite: header text, TITLE, the
// 13-line banner composed from the documented layout, then the body. Only
// the digits of the stamp line are left open, since they carry the moment
// of the run.
#ifndef DORIK_TESTS_FAULTS_FAULTBOARD_H
#define DORIK_TESTS_FAULTS_FAULTBOARD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FaultBoardShape {
  int MainDirectories = 8;        // regular directories of the Main Board
  int SecondDirectories = 4;      // regular directories of the second conference
  size_t SmallestListing = 4096;  // bytes of body, roughly
  size_t LargestListing = 65536;
  size_t HugeListing = 0;         // when not 0: the Main Board's last directory gets this much
  char MasterListEnabled = 'Y';
  char KeepBackups = 'Y';
  char SummaryListEnabled = 'Y';
  char ConferenceListEnabled = 'Y';
  char ChangeDetectionEnabled = 'N';
  uint64_t Seed = 1;
};

struct FaultListing {
  std::string DosPath;         // as stored in the table, without padding
  std::string HostPath;        // absolute host path
  std::string HostFolder;      // the folder that holds it
  int ConferenceNumber = 0;
  int DirNumber = 0;           // record number, 1000 Recent Uploads, 1001 Private Uploads
  std::string OldText;         // the text the board was generated with
  std::string Body;            // the body as a rewrite writes it: every line ended with CR LF
  std::string RewritePrefix;   // header text, TITLE and banner, stamp digits left open
  size_t StampOffset = 0;      // where the open stamp digits stand in RewritePrefix
  std::string HeaderTextName;  // the directory's header text file, in the board folder ("" when none)
  size_t HeaderTextLength = 0; // its share of RewritePrefix, at the start
  size_t RewriteSize() const { return RewritePrefix.size() + Body.size(); }
};

// The 22 characters of a stamp: "MM-DD-YYYY at HH:MM:SS".
constexpr size_t kStampTextLength = 22;

struct FaultBoard {
  std::string Folder;                    // the board's working directory
  FaultBoardShape Shape;
  std::vector<FaultListing> Listings;    // in the order the run rewrites them
  std::vector<std::string> ListingFolders;
  std::vector<std::string> TableFiles;   // DORIK.CNF, CNAMES.DRK, CONF.DRK, the directory tables
  size_t TotalListingBytes = 0;
};

// Writes a board into `folder` (which must exist and be empty) and returns
// its description.
FaultBoard GenerateFaultBoard(const std::string& folder, const FaultBoardShape& shape);

// Writes every listing's generated text back (used between test cases).
void RestoreListings(const FaultBoard& board);

// What a rewrite of `listing` holds when its header text cannot be read.
void DropHeaderText(FaultListing& listing);

enum class ListingVerdict {
  Rewritten,  // a complete rewrite of its body (possibly from an earlier run)
  Old,        // byte for byte the text it had before the run, and no rewrite
  Lost,       // anything else
};

// Classifies `actual`: Rewritten when it is the listing's complete rewrite,
// Old when its fingerprint is `oldFingerprint`, Lost otherwise with `why`
// describing the first difference. Two rewrites within one second are the
// same bytes, so a rewrite is recognised by its shape, not by a change.
ListingVerdict JudgeListing(const FaultListing& listing, const std::string& actual,
                            uint64_t oldFingerprint, std::string& why);

uint64_t Fingerprint(const std::string& bytes);

// The fingerprints of every listing as it is on disk now.
std::vector<uint64_t> TakeFingerprints(const FaultBoard& board);

// Names in the listing folders that are neither a listing nor a backup of
// one: temporary files a run left behind.
std::vector<std::string> StrayFiles(const FaultBoard& board);

// Judges every listing against the fingerprints taken before a run.
struct BoardVerdict {
  int Old = 0;
  int Rewritten = 0;
  int Changed = 0;            // of the rewritten: not the text they had before the run
  int Lost = 0;
  std::vector<int> RewrittenIndexes;
  std::string FirstLoss;      // a description of the first lost listing
  std::vector<uint64_t> After;  // the fingerprints of the listings as judged
};
BoardVerdict JudgeBoard(const FaultBoard& board, const std::vector<uint64_t>& before);

#endif
