// The host's 80 by 25 text screen: the cell model, the plain form and the
// terminal form.
#include "platform/TextScreen.h"

#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr unsigned char kInitialAttribute = 0x07;

struct ScreenState {
  ScreenCell Cells[kScreenRows][kScreenColumns];
  int CursorRow;
  int CursorColumn;
  unsigned char Attribute;
  bool Drawn;
};

ScreenState Screen = [] {
  ScreenState state{};
  for (auto& row : state.Cells)
    for (auto& cell : row) cell = ScreenCell{' ', kInitialAttribute};
  state.CursorRow = 1;
  state.CursorColumn = 1;
  state.Attribute = kInitialAttribute;
  state.Drawn = false;
  return state;
}();

void AdvanceCursorToNextRow() {
  Screen.CursorColumn = 1;
  if (Screen.CursorRow < kScreenRows) ++Screen.CursorRow;
}

void PutText(int row, int column, std::string_view text) {
  if (row < 1 || row > kScreenRows) return;
  for (size_t i = 0; i < text.size(); ++i) {
    int c = column + static_cast<int>(i);
    if (c < 1) continue;
    if (c > kScreenColumns) break;
    Screen.Cells[row - 1][c - 1] =
        ScreenCell{static_cast<unsigned char>(text[i]), Screen.Attribute};
  }
}

}  // namespace

void ScreenStart() { Screen.Drawn = false; }

bool ScreenIsDrawn() { return Screen.Drawn; }

void ScreenSetColours(int foreground, int background) {
  int attribute = (background % 8 + 8) % 8 * 16 + (foreground % 16 + 16) % 16;
  if (foreground >= 16) attribute += 128;
  Screen.Attribute = static_cast<unsigned char>(attribute);
}

void ScreenClear() {
  for (auto& row : Screen.Cells)
    for (auto& cell : row) cell = ScreenCell{' ', Screen.Attribute};
  Screen.CursorRow = 1;
  Screen.CursorColumn = 1;
}

void ScreenWriteAt(int row, int column, std::string_view text) {
  PutText(row, column, text);
  Screen.CursorRow = row;
  AdvanceCursorToNextRow();
}

void ScreenWriteLine(std::string_view text) {
  PutText(Screen.CursorRow, Screen.CursorColumn, text);
  AdvanceCursorToNextRow();
  if (!Screen.Drawn) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

void ScreenPutCell(int row, int column, unsigned char character, unsigned char attribute) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
  Screen.Cells[row - 1][column - 1] = ScreenCell{character, attribute};
}

void ScreenFlush() {}

void ScreenEnd() { std::fflush(stdout); }

void ScreenWriteReport(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool ScreenCanWaitForKey() { return isatty(0) && isatty(1); }

void ScreenWaitForKey() {
  termios saved{};
  if (tcgetattr(0, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcflush(0, TCIFLUSH);
  tcsetattr(0, TCSANOW, &raw);
  char key = 0;
  while (read(0, &key, 1) < 0) {
  }
  tcsetattr(0, TCSANOW, &saved);
}

void ScreenRestoreFromSignal() {}

ScreenCell ScreenCellAt(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns)
    return ScreenCell{' ', kInitialAttribute};
  return Screen.Cells[row - 1][column - 1];
}

int ScreenCursorRow() { return Screen.CursorRow; }
int ScreenCursorColumn() { return Screen.CursorColumn; }
unsigned char ScreenCurrentAttribute() { return Screen.Attribute; }

void ResetScreenForTesting() {
  for (auto& row : Screen.Cells)
    for (auto& cell : row) cell = ScreenCell{' ', kInitialAttribute};
  Screen.CursorRow = 1;
  Screen.CursorColumn = 1;
  Screen.Attribute = kInitialAttribute;
  Screen.Drawn = false;
}
