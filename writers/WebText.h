// Listing text for the web pages and the search index: each byte is its
// code page 437 character (as Unicode), escaped for HTML or for a JSON
// string; "@X" and two hexadecimal digits (either case) are a colour code,
// which the visible text of a field leaves out.
#ifndef DORIK_WRITERS_WEBTEXT_H
#define DORIK_WRITERS_WEBTEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The value of a hexadecimal digit (either case), or -1.
int HexValue(char c);

// True when `text` at `at` starts a colour code; `complete` tells whether
// all four bytes are there. A shorter rest that could still become one is a
// possible code, not complete.
bool ColourCodeAt(std::string_view text, size_t at, bool& complete);

// The text a caller sees of a field: colour codes taken out.
std::string VisibleText(std::string_view text);

// Appends `text` as HTML text: each byte its character, "<", ">", "&" and
// both quotes escaped. (Colour codes are the caller's.)
void AppendHtmlText(std::string& out, std::string_view text);

// The visible text of a field as HTML text.
std::string Html(std::string_view text);

// Appends `text` as a JSON string, quotes included; "<", ">" and "&" are
// escaped too, so that the string is safe inside a page.
void AppendJson(std::string& out, std::string_view text);
std::string Json(std::string_view text);

// Appends the decimal digits of `value`.
void AppendNumber(std::string& out, int64_t value);

#endif
