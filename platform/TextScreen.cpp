// The host's 80 by 25 text screen: the cell model, the plain form and the
// terminal form.
//
// The model is the truth. On a terminal, a shadow copy holds what the
// terminal shows; an update compares the two and sends only the cells that
// differ, as one write. The operations on cells only change the model; the
// callers send the changes when a screen is complete: at once (ScreenFlush)
// or, for the frequent progress marks, at most every kUpdateInterval
// (ScreenUpdate), so that a run that changes the marks hundreds of thousands
// of times sends a few dozen updates per second and the terminal never shows
// a screen half-way through an operation.
#include "platform/TextScreen.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Cp437.h"
#include "platform/ProgressLine.h"
#include "platform/HostCalls.h"

namespace {

constexpr unsigned char kInitialAttribute = 0x07;  // light grey on black
constexpr unsigned char kBlank = ' ';
constexpr long long kUpdateInterval = 20 * 1000 * 1000;  // nanoseconds

// The screen's colour numbers 0-7 (black, blue, green, cyan, red, magenta,
// brown, light grey) as terminal colour numbers.
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What gives the terminal back: colours reset, wrapping on, the alternate
// screen left (the operator's own text and cursor come back), cursor shown.
constexpr std::string_view kGiveBack = "\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h";

// The report of a fatal error, kept for the terminal's normal screen, which
// gets it once the alternate screen is left (also from a signal handler).
constexpr int kReportCopyBytes = 1024;

struct ScreenState {
  ScreenCell Cells[kScreenRows][kScreenColumns];   // the model
  ScreenCell Shown[kScreenRows][kScreenColumns];   // what the terminal shows
  int CursorRow;
  int CursorColumn;
  unsigned char Attribute;
  bool Started;
  bool Drawn;              // the screen is shown on the terminal
  bool ShownValid;         // Shown holds the terminal's cells
  bool Pending;            // the model has changes not yet compared
  bool ReportStarted;      // the report has been written at the cursor
  bool Monochrome;         // NO_COLOR: the terminal's own colours
  bool OutputBroken;       // the terminal refused output
  bool AutomaticUpdates;   // ScreenUpdate sends (off in tests)
  bool ForcedForm;         // the form was chosen by a test
  bool ForcedDrawn;
  int Descriptor;          // standard output, or a test's descriptor
  int TerminalRows;
  int TerminalColumns;
  int RowOffset;           // the model's row 1 is terminal row 1 + RowOffset
  int ColumnOffset;
  bool BottomRowShown;     // a terminal of 24 rows shows model row 25 (not 24) last
  bool ShownRowValid[kScreenRows];
  long long LastUpdate;    // monotonic nanoseconds
  std::string Output;      // bytes of one update
  std::string ErrorLines;  // lines for standard error, held while the screen is drawn
};

ScreenState Screen = [] {
  ScreenState state{};
  for (auto& row : state.Cells)
    for (auto& cell : row) cell = ScreenCell{kBlank, kInitialAttribute};
  state.CursorRow = 1;
  state.CursorColumn = 1;
  state.Attribute = kInitialAttribute;
  state.AutomaticUpdates = true;
  state.Descriptor = 1;
  state.TerminalRows = kScreenRows;
  state.TerminalColumns = kScreenColumns;
  return state;
}();

// State read by the signal handler: only these, and only as they are.
volatile std::sig_atomic_t TerminalTaken = 0;     // alternate screen, cursor hidden, colours set
volatile std::sig_atomic_t RestoreDescriptor = 1;
char ReportCopy[kReportCopyBytes];
volatile std::sig_atomic_t ReportCopyLength = 0;
volatile std::sig_atomic_t KeySettingsChanged = 0;
volatile std::sig_atomic_t ResizePending = 0;     // SIGWINCH: the terminal changed its size
termios SavedKeySettings;

long long MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Writes all bytes, retrying after interruptions; gives up on any other
// failure. Async-signal-safe.
bool WriteAll(int descriptor, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = Host().Write(descriptor, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

void SendOutput() {
  if (Screen.Output.empty()) return;
  if (!Screen.OutputBroken && !WriteAll(Screen.Descriptor, Screen.Output.data(), Screen.Output.size()))
    Screen.OutputBroken = true;
  Screen.Output.clear();
}

void WritePlain(std::string_view text) {
  ClearProgressLine();  // a progress line on standard error makes room
  std::fflush(stdout);  // anything the program put on stdout goes first
  WriteAll(Screen.Descriptor, text.data(), text.size());
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int length = std::snprintf(digits, sizeof digits, "%d", value);
  out.append(digits, static_cast<size_t>(length));
}

void AppendCursorMove(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

// The terminal's rendition for an attribute: reset, then blink, foreground
// (bright colours 8-15 as the bright set) and background.
void AppendAttribute(std::string& out, unsigned char attribute) {
  if (Screen.Monochrome) {
    // NO_COLOR: the terminal's own colours for every cell.
    out += "\x1b[0m";
    return;
  }
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  out += "\x1b[0";
  if (attribute & 0x80) out += ";5";
  out += ';';
  AppendNumber(out, (foreground < 8 ? 30 : 90) + kTerminalColour[foreground & 7]);
  out += ';';
  AppendNumber(out, 40 + kTerminalColour[background]);
  out += 'm';
}

void AppendGlyph(std::string& out, unsigned char character) { out += Cp437GlyphUtf8(character); }

bool IsBlankCharacter(unsigned char character) {
  return character == ' ' || character == 0 || character == 255;
}

bool RowHasContent(int row) {
  for (const ScreenCell& cell : Screen.Cells[row - 1])
    if (!IsBlankCharacter(cell.Character) || (cell.Attribute & 0x70) != 0) return true;
  return false;
}

// The last row that shows anything: a character that is no blank, or a
// background other than black. 0 for an empty screen.
int LastContentRow() {
  for (int row = kScreenRows; row >= 1; --row)
    if (RowHasContent(row)) return row;
  return 0;
}

// The terminal row that shows model row `row`, 0 when none does. A terminal
// of 25 rows or more shows all of them, centred; one of 24 rows shows rows 1
// to 23, then row 24, or row 25 instead when it holds anything.
int TerminalRowOf(int row) {
  if (Screen.TerminalRows >= kScreenRows) return row + Screen.RowOffset;
  if (row < kScreenRows - 1) return row;
  bool bottom = row == kScreenRows;
  return bottom == Screen.BottomRowShown ? kScreenRows - 1 : 0;
}

// Compares the model with what the terminal shows and sends the difference.
void UpdateTerminal() {
  Screen.Pending = false;
  Screen.LastUpdate = MonotonicNanoseconds();
  if (!Screen.ShownValid)
    for (bool& valid : Screen.ShownRowValid) valid = false;
  if (Screen.TerminalRows < kScreenRows) {
    bool bottom = RowHasContent(kScreenRows);
    if (bottom != Screen.BottomRowShown) {
      // The last terminal row changes from one model row to the other.
      Screen.BottomRowShown = bottom;
      Screen.ShownRowValid[bottom ? kScreenRows - 1 : kScreenRows - 2] = false;
    }
  }
  std::string& out = Screen.Output;
  int terminalRow = 0;         // where the terminal cursor stands; 0 unknown
  int terminalColumn = 0;
  int shownAttribute = -1;
  for (int row = 1; row <= kScreenRows; ++row) {
    int onTerminal = TerminalRowOf(row);
    if (onTerminal == 0) continue;
    bool rowValid = Screen.ShownRowValid[row - 1];
    for (int column = 1; column <= kScreenColumns; ++column) {
      const ScreenCell& cell = Screen.Cells[row - 1][column - 1];
      ScreenCell& shown = Screen.Shown[row - 1][column - 1];
      if (rowValid && shown.Character == cell.Character && shown.Attribute == cell.Attribute) continue;
      int onColumn = column + Screen.ColumnOffset;
      if (onTerminal != terminalRow || onColumn != terminalColumn) AppendCursorMove(out, onTerminal, onColumn);
      if (cell.Attribute != shownAttribute) {
        AppendAttribute(out, cell.Attribute);
        shownAttribute = cell.Attribute;
      }
      AppendGlyph(out, cell.Character);
      shown = cell;
      terminalRow = onTerminal;
      terminalColumn = onColumn + 1;  // autowrap is off: the last column never wraps
    }
    Screen.ShownRowValid[row - 1] = true;
  }
  Screen.ShownValid = true;
  SendOutput();
}

void SetCell(int row, int column, ScreenCell value) {
  ScreenCell& cell = Screen.Cells[row - 1][column - 1];
  if (cell.Character == value.Character && cell.Attribute == value.Attribute) return;
  cell = value;
  Screen.Pending = true;
}

void PutText(int row, int column, std::string_view text) {
  if (row < 1 || row > kScreenRows) return;
  for (size_t i = 0; i < text.size(); ++i) {
    int c = column + static_cast<int>(i);
    if (c < 1) continue;
    if (c > kScreenColumns) break;
    SetCell(row, c, ScreenCell{static_cast<unsigned char>(text[i]), Screen.Attribute});
  }
}

// Moves every row up by one; the bottom row becomes blank.
void ScrollModel() {
  std::memmove(&Screen.Cells[0][0], &Screen.Cells[1][0], sizeof(Screen.Cells[0]) * (kScreenRows - 1));
  for (ScreenCell& cell : Screen.Cells[kScreenRows - 1]) cell = ScreenCell{kBlank, kInitialAttribute};
  Screen.Pending = true;
}

// A line end at the cursor: column 1 of the next row, scrolling at the bottom.
void LineEnd() {
  Screen.CursorColumn = 1;
  if (Screen.CursorRow < kScreenRows)
    ++Screen.CursorRow;
  else
    ScrollModel();
}

// Text at the cursor, the cursor moving along it; wraps at column 80.
void PutTextAtCursor(std::string_view text) {
  for (char character : text) {
    if (character == '\n') {
      LineEnd();
      continue;
    }
    if (Screen.CursorColumn > kScreenColumns) LineEnd();
    SetCell(Screen.CursorRow, Screen.CursorColumn,
            ScreenCell{static_cast<unsigned char>(character), Screen.Attribute});
    ++Screen.CursorColumn;
  }
}

// Keeps report text for the normal screen (as much as fits).
void CopyReport(std::string_view text) {
  int length = ReportCopyLength;
  for (char character : text) {
    if (length >= kReportCopyBytes) break;
    ReportCopy[length++] = character;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the bytes before their count
  ReportCopyLength = length;
}

// Writes the report kept for the normal screen. Async-signal-safe.
void WriteReportCopy(int descriptor) {
  int length = ReportCopyLength;
  if (length > 0) WriteAll(descriptor, ReportCopy, static_cast<size_t>(length));
}

// True when standard output is a terminal the screen fits on: at least 80
// columns and 24 rows (row 25 then shares the last row with row 24).
bool TerminalFits(int descriptor, int& rows, int& columns) {
  if (!Host().Isatty(descriptor)) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  winsize size{};
  if (Host().Ioctl(descriptor, TIOCGWINSZ, &size) != 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return size.ws_col >= kScreenColumns && size.ws_row >= kScreenRows - 1;
}

// Where the model stands on a terminal of the given size: centred on a
// larger one.
void PlaceOnTerminal(int rows, int columns) {
  Screen.TerminalRows = rows;
  Screen.TerminalColumns = columns;
  Screen.RowOffset = rows > kScreenRows ? (rows - kScreenRows) / 2 : 0;
  Screen.ColumnOffset = columns > kScreenColumns ? (columns - kScreenColumns) / 2 : 0;
}

void NoteResize(int) { ResizePending = 1; }

// After a change of the terminal's size: the screen is placed anew, the
// terminal cleared and every cell sent again. A terminal now smaller than
// the screen shows what fits of it, from its top left corner.
void RedrawIfResized() {
  if (!ResizePending || !Screen.Drawn) return;
  ResizePending = 0;
  winsize size{};
  if (Screen.ForcedForm || Host().Ioctl(Screen.Descriptor, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 ||
      size.ws_col == 0) {
    return;
  }
  PlaceOnTerminal(size.ws_row, size.ws_col);
  Screen.Output += "\x1b[0m\x1b[H\x1b[2J";
  Screen.ShownValid = false;
  UpdateTerminal();
}

// Redraws on SIGWINCH; calls the run is in are restarted.
void WatchTerminalSize() {
  struct sigaction action {};
  action.sa_handler = NoteResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

}  // namespace

void ScreenStart() {
  if (Screen.Started) return;
  Screen.Started = true;
  int rows = Screen.TerminalRows;
  int columns = Screen.TerminalColumns;
  bool drawn = Screen.ForcedForm ? Screen.ForcedDrawn : TerminalFits(Screen.Descriptor, rows, columns);
  if (!drawn) return;
  Screen.Drawn = true;
  PlaceOnTerminal(rows, columns);
  if (!Screen.ForcedForm) WatchTerminalSize();
  Screen.BottomRowShown = false;
  Screen.Monochrome = std::getenv("NO_COLOR") != nullptr;
  Screen.ShownValid = false;
  Screen.Pending = true;
  RestoreDescriptor = Screen.Descriptor;
  ReportCopyLength = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // ready before a handler may use them
  TerminalTaken = 1;
  std::fflush(stdout);
  // The alternate screen (the operator's text stays on the normal one),
  // cursor hidden, no wrap at the right edge, the whole terminal cleared.
  Screen.Output += "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
  SendOutput();
}

bool ScreenIsDrawn() { return Screen.Drawn; }

void ScreenSetColours(int foreground, int background) {
  int attribute = (background % 8 + 8) % 8 * 16 + (foreground % 16 + 16) % 16;
  if (foreground >= 16) attribute += 128;
  Screen.Attribute = static_cast<unsigned char>(attribute);
}

void ScreenClear() {
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column)
      SetCell(row, column, ScreenCell{kBlank, Screen.Attribute});
  Screen.CursorRow = 1;
  Screen.CursorColumn = 1;
}

void ScreenWriteAt(int row, int column, std::string_view text) {
  PutText(row, column, text);
  Screen.CursorColumn = 1;
  Screen.CursorRow = row < 1 ? 1 : (row < kScreenRows ? row + 1 : kScreenRows);
}

void ScreenWriteLine(std::string_view text) {
  PutText(Screen.CursorRow, Screen.CursorColumn, text);
  LineEnd();
  if (Screen.Drawn) return;
  std::string line(text);
  line += '\n';
  WritePlain(line);
}

void ScreenPutCell(int row, int column, unsigned char character, unsigned char attribute) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
  SetCell(row, column, ScreenCell{character, attribute});
}

void ScreenFlush() {
  RedrawIfResized();
  if (Screen.Drawn && Screen.Pending) UpdateTerminal();
}

void ScreenUpdate() {
  RedrawIfResized();
  if (!Screen.Drawn || !Screen.Pending || !Screen.AutomaticUpdates) return;
  if (MonotonicNanoseconds() - Screen.LastUpdate >= kUpdateInterval) UpdateTerminal();
}

void ScreenEnd() {
  if (!Screen.Drawn) {
    std::fflush(stdout);
    return;
  }
  ScreenFlush();
  TerminalTaken = 0;
  Screen.Output += kGiveBack;
  SendOutput();
  // A fatal error's report stays in view: on the normal screen, below the
  // operator's own text.
  if (ReportCopyLength > 0 && !Screen.OutputBroken) WriteReportCopy(Screen.Descriptor);
  ReportCopyLength = 0;
  Screen.Drawn = false;
  if (!Screen.ErrorLines.empty()) WriteAll(2, Screen.ErrorLines.data(), Screen.ErrorLines.size());
  Screen.ErrorLines.clear();
}

void ScreenWriteErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  if (Screen.Drawn) {
    Screen.ErrorLines += line;
    return;
  }
  ClearProgressLine();
  std::fflush(stdout);
  WriteAll(2, line.data(), line.size());
}

void ScreenWriteReport(std::string_view text) {
  // The report starts below everything the screen shows.
  if (!Screen.ReportStarted) {
    Screen.ReportStarted = true;
    int below = LastContentRow() + 1;
    if (Screen.CursorRow < below) {
      if (below > kScreenRows) {
        Screen.CursorRow = kScreenRows;
        ScrollModel();
      } else {
        Screen.CursorRow = below;
      }
      Screen.CursorColumn = 1;
    }
  }
  PutTextAtCursor(text);
  if (!Screen.Drawn) {
    WritePlain(text);
    return;
  }
  CopyReport(text);
  UpdateTerminal();
}

bool ScreenCanWaitForKey() { return Host().Isatty(0) && Host().Isatty(1); }

void ScreenWaitForKey() {
  ScreenFlush();
  std::fflush(stdout);
  termios settings{};
  if (Host().Tcgetattr(0, &settings) != 0) return;
  SavedKeySettings = settings;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // saved before a handler may use them
  KeySettingsChanged = 1;
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // A read returns after a fifth of a second without a key, so that a
  // change of the terminal's size is redrawn while the run waits.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 2;
  Host().Tcflush(0, TCIFLUSH);
  Host().Tcsetattr(0, TCSANOW, &settings);
  char key[16];
  for (;;) {
    long long asked = MonotonicNanoseconds();
    ssize_t got = Host().Read(0, key, sizeof key);
    if (got > 0 || (got < 0 && errno != EINTR)) break;
    // Nothing at once, before the fifth of a second: the terminal is gone.
    if (got == 0 && MonotonicNanoseconds() - asked < kUpdateInterval) break;
    RedrawIfResized();
  }
  // The rest of a key that sends several bytes goes too.
  Host().Tcflush(0, TCIFLUSH);
  Host().Tcsetattr(0, TCSANOW, &SavedKeySettings);
  KeySettingsChanged = 0;
}

void ScreenRestoreFromSignal() {
  int savedErrno = errno;
  if (KeySettingsChanged) {
    Host().Tcsetattr(0, TCSANOW, &SavedKeySettings);
    KeySettingsChanged = 0;
  }
  if (TerminalTaken) {
    TerminalTaken = 0;
    static const char kCancel = '\x18';  // ends an escape sequence cut short by the signal
    WriteAll(RestoreDescriptor, &kCancel, 1);
    WriteAll(RestoreDescriptor, kGiveBack.data(), kGiveBack.size());
    WriteReportCopy(RestoreDescriptor);
  }
  errno = savedErrno;
}

std::string_view ScreenGlyph(unsigned char character) { return Cp437GlyphUtf8(character); }

ScreenCell ScreenCellAt(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns)
    return ScreenCell{kBlank, kInitialAttribute};
  return Screen.Cells[row - 1][column - 1];
}

int ScreenCursorRow() { return Screen.CursorRow; }
int ScreenCursorColumn() { return Screen.CursorColumn; }
unsigned char ScreenCurrentAttribute() { return Screen.Attribute; }

void ResetScreenForTesting() {
  for (auto& row : Screen.Cells)
    for (auto& cell : row) cell = ScreenCell{kBlank, kInitialAttribute};
  Screen.CursorRow = 1;
  Screen.CursorColumn = 1;
  Screen.Attribute = kInitialAttribute;
  Screen.Started = false;
  Screen.Drawn = false;
  Screen.ShownValid = false;
  Screen.Pending = false;
  Screen.ReportStarted = false;
  Screen.Monochrome = false;
  Screen.OutputBroken = false;
  Screen.AutomaticUpdates = false;
  Screen.ForcedForm = true;
  Screen.ForcedDrawn = false;
  Screen.Descriptor = 1;
  Screen.TerminalRows = kScreenRows;
  Screen.TerminalColumns = kScreenColumns;
  Screen.RowOffset = 0;
  Screen.ColumnOffset = 0;
  Screen.BottomRowShown = false;
  Screen.LastUpdate = 0;
  Screen.Output.clear();
  Screen.ErrorLines.clear();
  TerminalTaken = 0;
  KeySettingsChanged = 0;
  ReportCopyLength = 0;
  RestoreDescriptor = 1;
}

void SetScreenOutputForTesting(int descriptor, bool drawn, int terminalRows, int terminalColumns) {
  Screen.Descriptor = descriptor;
  Screen.ForcedForm = true;
  Screen.ForcedDrawn = drawn;
  Screen.TerminalRows = terminalRows;
  Screen.TerminalColumns = terminalColumns;
}

void ScreenWritePlainLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WritePlain(line);
}
