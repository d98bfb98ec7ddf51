// The TOML forms of the board's texts and bytes, and their readable form in
// messages.
//
// A code page 437 text becomes a literal string ('...') when it holds nothing
// that needs an escape, otherwise a basic string ("...") with the control
// characters, the quote, the backslash, DEL and the no-break space (byte 255)
// escaped. Uninterpreted bytes become upper-case hexadecimal digits.
#ifndef DORIK_TOOLS_TOMLTEXT_H
#define DORIK_TOOLS_TOMLTEXT_H

#include <string>
#include <string_view>

// The TOML string for code page 437 bytes.
std::string TomlString(std::string_view bytes);

// Two hexadecimal digits per byte, upper case.
std::string HexDigits(std::string_view bytes);

// Reads hexadecimal digits (either case; blanks between them are ignored).
// False when a character is no digit or the count of digits is odd.
bool ParseHexDigits(std::string_view text, std::string& bytes);

// Code page 437 bytes as UTF-8 for a message, control characters and DEL as
// \xNN escapes.
std::string ShownText(std::string_view bytes);

#endif
