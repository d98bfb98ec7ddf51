#include "writers/NewFilesList.h"

#include <cstring>
#include <string>

#include "platform/Channels.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/SiteFiles.h"
#include "tables/ConferenceTables.h"
#include "tables/ListingLines.h"
#include "writers/Banner.h"
#include "writers/HeaderText.h"
#include "writers/WebSite.h"

namespace {

// The date form of the state field: MM-DD-YY.
constexpr int kDateWidth = 8;
constexpr int kLowYearWindow = 80;  // 80-99 are 1980-1999, 00-79 are 2000-2079

// How a line of the body goes into the list.
enum class LineFate {
  Drop,     // not part of a new entry
  Take,     // an entry line or a continuation line of a new entry
  Pending,  // begins with a blank and has held only blanks so far
};

// A held piece: a flag byte, its length in 8 bytes, its bytes.
constexpr unsigned char kFrameStartsLine = 1;
constexpr unsigned char kFrameEndsLine = 2;
constexpr size_t kFrameHead = 9;
constexpr size_t kReplayChunk = 64 * 1024;

struct NewFilesState {
  bool Active = false;
  int Days = 0;
  int64_t TodayNumber = 0;  // DayNumber of the run's local date
  std::string Path;

  bool InDirectory = false;
  std::string Description;
  bool EntryIsNew = false;     // the last entry line met is new
  LineFate Fate = LineFate::Drop;
  bool HeldLineOpen = false;   // a taken line has pieces held, not its end
  uint64_t PendingBlanks = 0;

  std::string Held;            // frames in memory
  int SpillFd = -1;            // frames beyond kHeldSectionBytes
  int64_t SpillBytes = 0;

  int64_t SectionCount = 0;
  int64_t SectionBytes = 0;
  int64_t TotalCount = 0;
  int64_t TotalBytes = 0;
};

NewFilesState& State() {
  static NewFilesState state;
  return state;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

bool TwoDigits(std::string_view text, size_t at, int& value) {
  char high = text[at], low = text[at + 1];
  if (high < '0' || high > '9' || low < '0' || low > '9') return false;
  value = (high - '0') * 10 + (low - '0');
  return true;
}

void HoldFrame(NewFilesState& state, std::string_view bytes, bool endsLine) {
  unsigned char flags = 0;
  if (!state.HeldLineOpen) flags |= kFrameStartsLine;
  if (endsLine) flags |= kFrameEndsLine;
  state.HeldLineOpen = !endsLine;
  char head[kFrameHead];
  head[0] = static_cast<char>(flags);
  uint64_t length = bytes.size();
  std::memcpy(head + 1, &length, sizeof length);

  if (state.SpillFd < 0 && state.Held.size() + kFrameHead + bytes.size() <= kHeldSectionBytes) {
    state.Held.append(head, kFrameHead);
    state.Held.append(bytes);
    return;
  }
  // Once the section spills, all its later pieces follow into the scratch
  // file, which keeps them in order.
  if (state.SpillFd < 0) state.SpillFd = OpenScratchFile(".");
  ScratchAppend(state.SpillFd, std::string_view(head, kFrameHead));
  ScratchAppend(state.SpillFd, bytes);
  state.SpillBytes += static_cast<int64_t>(kFrameHead + bytes.size());
}

// Holds `count` blanks as pieces of the current line (none ends it).
void HoldBlanks(NewFilesState& state, uint64_t count) {
  static const std::string kBlanks(kReplayChunk, ' ');
  while (count > 0) {
    size_t part = count < kBlanks.size() ? static_cast<size_t>(count) : kBlanks.size();
    HoldFrame(state, std::string_view(kBlanks.data(), part), false);
    count -= part;
  }
}

// One held piece to the list and, when the site has a new-files page, to it.
void ReplayPiece(std::string_view piece, bool startsLine, bool endsLine) {
  WriteText(kNewFilesChannel, piece);
  if (endsLine) EndLine(kNewFilesChannel);
  if (WebSiteActive()) WebNewFilesPiece(piece, startsLine, endsLine);
}

void ReplayHeld(NewFilesState& state) {
  size_t at = 0;
  while (at + kFrameHead <= state.Held.size()) {
    unsigned char flags = static_cast<unsigned char>(state.Held[at]);
    uint64_t length = 0;
    std::memcpy(&length, state.Held.data() + at + 1, sizeof length);
    std::string_view bytes(state.Held.data() + at + kFrameHead, static_cast<size_t>(length));
    ReplayPiece(bytes, flags & kFrameStartsLine, flags & kFrameEndsLine);
    at += kFrameHead + static_cast<size_t>(length);
  }
  if (state.SpillFd < 0) return;
  std::string chunk(kReplayChunk, '\0');
  int64_t offset = 0;
  while (offset < state.SpillBytes) {
    char head[kFrameHead];
    ScratchRead(state.SpillFd, offset, head, kFrameHead);
    offset += static_cast<int64_t>(kFrameHead);
    unsigned char flags = static_cast<unsigned char>(head[0]);
    uint64_t length = 0;
    std::memcpy(&length, head + 1, sizeof length);
    bool first = true;
    // A long piece comes back in chunks; only the first starts its line and
    // only the last may end it.
    do {
      size_t part = length < chunk.size() ? static_cast<size_t>(length) : chunk.size();
      ScratchRead(state.SpillFd, offset, chunk.data(), part);
      offset += static_cast<int64_t>(part);
      length -= part;
      ReplayPiece(std::string_view(chunk.data(), part), first && (flags & kFrameStartsLine),
                  length == 0 && (flags & kFrameEndsLine));
      first = false;
    } while (length > 0);
  }
}

void ReleaseHeld(NewFilesState& state) {
  if (state.Held.capacity() > kHeldSectionBytes / 4) {
    std::string().swap(state.Held);
  } else {
    state.Held.clear();
  }
  CloseScratchFile(state.SpillFd);
  state.SpillFd = -1;
  state.SpillBytes = 0;
}

// A number with thousands separators, without the field's blanks.
std::string NumberWithSeparators(int64_t value) {
  std::string text = FormatField(value, kMaskListBytes);
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "0" : text.substr(first, last - first + 1);
}

std::string CountText(int64_t count, int64_t bytes) {
  return "New Files: " + NumberWithSeparators(count) + "     Bytes: " + NumberWithSeparators(bytes);
}

}  // namespace

bool ReadEntryDate(std::string_view line, CalendarDate& date) {
  size_t from = static_cast<size_t>(kStateColumn - 1);
  if (line.size() < from + kDateWidth) return false;
  std::string_view field = line.substr(from, kDateWidth);
  if (field[2] != '-' || field[5] != '-') return false;
  int month = 0, day = 0, year = 0;
  if (!TwoDigits(field, 0, month) || !TwoDigits(field, 3, day) || !TwoDigits(field, 6, year)) return false;
  year += year >= kLowYearWindow ? 1900 : 2000;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  date = CalendarDate{year, month, day};
  return true;
}

int64_t DayNumber(const CalendarDate& date) {
  // Days from the civil date, counting years from March so that the leap
  // day ends the year.
  int64_t year = date.Year - (date.Month <= 2 ? 1 : 0);
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t month = date.Month;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + date.Day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

namespace {

// The date rule of a new entry, for a line already known to be on line.
bool DatedWithin(std::string_view line, int64_t today, int days) {
  CalendarDate date{};
  if (!ReadEntryDate(line, date)) return false;
  int64_t before = today - DayNumber(date);
  return before >= 0 && before <= days;
}

}  // namespace

bool IsNewEntry(std::string_view line, const CalendarDate& today, int days) {
  return CountedEntryState(line) == Online && DatedWithin(line, DayNumber(today), days);
}

void StartNewFilesList(const Settings& settings, int days, std::string_view dosPath) {
  (void)settings;
  NewFilesState& state = State();
  ReleaseHeld(state);
  state = NewFilesState{};
  state.Active = true;
  state.Days = days;
  ClockReading now = ReadClock();
  state.TodayNumber = DayNumber(CalendarDate{now.Year, now.Month, now.Day});
  state.Path = std::string(dosPath);
  OpenReplacementChannel(state.Path, kNewFilesChannel, ListPlan());
  CopyHeaderText(kNewFilesHeadFileName, kHeaderChannel, kNewFilesChannel);
  if (WebSiteActive()) WebStartNewFiles(days);
}

bool NewFilesListActive() { return State().Active; }

void NewFilesBeginDirectory(std::string_view description) {
  NewFilesState& state = State();
  if (!state.Active) return;
  state.InDirectory = true;
  state.Description = std::string(TrimTrailingBlanks(description));
  state.EntryIsNew = false;
  state.Fate = LineFate::Drop;
  state.HeldLineOpen = false;
  state.PendingBlanks = 0;
  state.SectionCount = 0;
  state.SectionBytes = 0;
}

void NewFilesBodyPiece(std::string_view piece, bool startsLine, bool endsLine) {
  NewFilesState& state = State();
  if (!state.Active || !state.InDirectory) return;
  if (startsLine) {
    state.PendingBlanks = 0;
    EntryState entryState = CountedEntryState(piece);
    if (entryState != kNoState) {
      state.EntryIsNew = entryState == Online && DatedWithin(piece, state.TodayNumber, state.Days);
      state.Fate = state.EntryIsNew ? LineFate::Take : LineFate::Drop;
      if (state.EntryIsNew) {
        state.SectionCount += 1;
        state.SectionBytes = RoundHalfEven64(static_cast<double>(state.SectionBytes) + EntrySize(piece));
      }
    } else if (state.EntryIsNew && !piece.empty() && piece[0] == ' ') {
      state.Fate = LineFate::Pending;
    } else {
      state.Fate = LineFate::Drop;
    }
  }
  if (state.Fate == LineFate::Pending) {
    size_t text = piece.find_first_not_of(' ');
    if (text == std::string_view::npos) {
      state.PendingBlanks += piece.size();
      if (endsLine) state.Fate = LineFate::Drop;
      return;
    }
    // More than blanks: a continuation line, the blanks before included.
    state.Fate = LineFate::Take;
    HoldBlanks(state, state.PendingBlanks);
    state.PendingBlanks = 0;
  }
  if (state.Fate == LineFate::Take) HoldFrame(state, piece, endsLine);
}

void NewFilesEndDirectory() {
  NewFilesState& state = State();
  if (!state.Active || !state.InDirectory) return;
  state.InDirectory = false;
  // A line cut off by the end of the body still ends in the list.
  if (state.HeldLineOpen) HoldFrame(state, {}, true);
  if (state.SectionCount > 0) {
    std::string banner;
    CaptureBannerLines(&banner);
    TopBorder(kNewFilesChannel, "");
    CentredLine(kNewFilesChannel, state.Description, kSingleHorizontal, "", "");
    RuleLine(kNewFilesChannel, "");
    CentredLine(kNewFilesChannel, CountText(state.SectionCount, state.SectionBytes), kBlankFill, "", "");
    ColumnHeading(kNewFilesChannel, "", "");
    CaptureBannerLines(nullptr);
    WriteText(kNewFilesChannel, banner);
    if (WebSiteActive()) WebNewFilesSection(state.Description, banner);
    ReplayHeld(state);
    WriteText(kNewFilesChannel, " ");
    EndLine(kNewFilesChannel);
    if (WebSiteActive()) WebNewFilesEndSection();
    state.TotalCount += state.SectionCount;
    state.TotalBytes += state.SectionBytes;
  }
  ReleaseHeld(state);
}

void AbandonNewFilesList() {
  NewFilesState& state = State();
  if (!state.Active) return;
  AbandonOneChannel(kNewFilesChannel);
  ReleaseHeld(state);
  state = NewFilesState{};
}

void FinishNewFilesList() {
  NewFilesState& state = State();
  if (!state.Active) return;
  if (state.InDirectory) NewFilesEndDirectory();
  std::string dated = "Dated within " + std::to_string(state.Days) + (state.Days == 1 ? " day" : " days") +
                      " of " + DateText();
  std::string closing;
  CaptureBannerLines(&closing);
  TopBorder(kNewFilesChannel, "");
  CentredLine(kNewFilesChannel, "Total " + CountText(state.TotalCount, state.TotalBytes), kBlankFill, "", "");
  CentredLine(kNewFilesChannel, dated, kBlankFill, "", "");
  BottomBorder(kNewFilesChannel, "");
  CaptureBannerLines(nullptr);
  WriteText(kNewFilesChannel, closing);
  CloseChannel(kNewFilesChannel);
  if (WebSiteActive()) WebFinishNewFiles(state.TotalCount, state.TotalBytes, closing);
  ReleaseHeld(state);
  state = NewFilesState{};
}
