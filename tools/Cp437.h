// Code page 437 text and its Unicode form.
//
// The board's files hold 8-bit code page 437 characters; the board tool shows
// them as Unicode text in UTF-8. Bytes 0-31 and 127 are shown as the control
// characters of the same codes, so that every byte has its own character and
// comes back unchanged; their screen glyphs (the smiley faces, the arrows, the
// house) are accepted on the way back as well. Bytes 32-126 are ASCII and
// bytes 128-255 the accented letters, Greek letters, symbols and
// line-drawing characters of the code page.
#ifndef DORIK_TOOLS_CP437_H
#define DORIK_TOOLS_CP437_H

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode character shown for a byte.
char32_t Cp437ToUnicode(unsigned char byte);

// The byte of a Unicode character, or -1 when the code page has none.
int UnicodeToCp437(char32_t character);

// Appends the UTF-8 form of a Unicode character.
void AppendUtf8(std::string& text, char32_t character);

// The UTF-8 text of code page 437 bytes.
std::string Cp437ToUtf8(std::string_view bytes);

// Turns UTF-8 text into code page 437 bytes. Returns true on success; on
// failure `bad` is the first character the code page lacks (or 0xFFFD for a
// malformed UTF-8 sequence) and `badIndex` its position counted in characters
// from 0.
bool Utf8ToCp437(std::string_view text, std::string& bytes, char32_t& bad, size_t& badIndex);

#endif
