// How every text file the system reads splits into lines: a line ends at
// CR LF, at a lone CR or at a lone LF; bytes 0 are dropped wherever they
// stand, also between a CR and its LF; byte 26 ends the text. A last line
// without a line end is a line. Everything the system writes ends its lines
// with CR LF, which reads back as the same lines.
//
// The channels read files through a buffer by these rules; NextTextLine
// applies them to text held whole (the board tool, the tests).
#ifndef DORIK_PLATFORM_LINERULES_H
#define DORIK_PLATFORM_LINERULES_H

#include <cstddef>
#include <string>
#include <string_view>

constexpr char kEndOfTextMark = '\x1A';

inline bool IsLineEndByte(char c) { return c == '\r' || c == '\n'; }

// The part of `text` that is read: everything before the first byte 26.
std::string_view ReadableText(std::string_view text);

// Reads the line that starts at `position` of `text` (which must hold no
// byte 26: see ReadableText) into `line`, without its line end and bytes 0,
// and moves `position` past its line end. False, with `line` empty, when no
// byte is left.
bool NextTextLine(std::string_view text, size_t& position, std::string& line);

#endif
