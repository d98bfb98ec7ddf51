// Code page 437, the character set of the board's 8-bit texts: one table of
// the character each byte stands for.
//
// Bytes 32-126 are ASCII; bytes 128-255 are the accented letters, Greek
// letters, symbols and line-drawing characters of the code page; bytes 1-31
// and 127 have the glyphs a PC screen shows for them (the smiley faces, the
// arrows, the house). The table is read in two ways:
// - as glyphs, for what the screen and the web pages show: byte 0 shows as a
//   blank, every other byte as its character;
// - as text, for the board tool's descriptions: bytes 0-31 and 127 stand for
//   the control characters of the same codes, so that every byte has its own
//   character and comes back unchanged; their glyphs are accepted on the way
//   back as well.
#ifndef DORIK_PLATFORM_CP437_H
#define DORIK_PLATFORM_CP437_H

#include <cstddef>
#include <string>
#include <string_view>

// The Unicode character a byte shows as.
char32_t Cp437Glyph(unsigned char byte);

// The glyph of a byte as UTF-8.
std::string_view Cp437GlyphUtf8(unsigned char byte);

// The Unicode character of a byte in a text: a control character for bytes
// 0-31 and 127, the glyph for the others.
char32_t Cp437ToUnicode(unsigned char byte);

// The byte of a Unicode character (a control character or a glyph), or -1
// when the code page has none.
int UnicodeToCp437(char32_t character);

// Appends the UTF-8 form of a Unicode character.
void AppendUtf8(std::string& text, char32_t character);

// The UTF-8 text of code page 437 bytes (Cp437ToUnicode for each).
std::string Cp437ToUtf8(std::string_view bytes);

// Turns UTF-8 text into code page 437 bytes. Returns true on success; on
// failure `bad` is the first character the code page lacks (or 0xFFFD for a
// malformed UTF-8 sequence) and `badIndex` its position counted in characters
// from 0.
bool Utf8ToCp437(std::string_view text, std::string& bytes, char32_t& bad, size_t& badIndex);

#endif
