/*
 * Renders code page 437 bytes as TOML strings, hexadecimal digits or message text, and reads the
 * digits back. TomlString scans all the bytes before it writes, since one byte that needs an
 * escape changes the quoting of the whole string. ShownText uses the same character conversion but
 * leaves byte 255 unescaped.
 */
#include "tools/TomlText.h"

#include <cstdio>

#include "platform/Cp437.h"

namespace {

// Byte 255 converts to U+00A0, which looks like an ordinary blank when it is not escaped.
constexpr unsigned char kNoBreakSpace = 255;

bool NeedsEscape(unsigned char byte) {
  return byte < 32 || byte == 127 || byte == kNoBreakSpace;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string TomlString(std::string_view bytes) {
  bool literal = true;
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    // A TOML literal string has no escapes, so an apostrophe forces the basic form too; a
    // backslash does not.
    if (NeedsEscape(byte) || byte == '\'') literal = false;
  }
  std::string text;
  if (literal) {
    text = "'" + Cp437ToUtf8(bytes) + "'";
    return text;
  }
  text = "\"";
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\b': text += "\\b"; break;
      case '\t': text += "\\t"; break;
      case '\n': text += "\\n"; break;
      case '\f': text += "\\f"; break;
      case '\r': text += "\\r"; break;
      default:
        if (NeedsEscape(byte)) {
          char escape[8];
          // Backslash, u, four digits and the terminator take 7 of the 8 bytes.
          std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(Cp437ToUnicode(byte)));
          text += escape;
        } else {
          AppendUtf8(text, Cp437ToUnicode(byte));
        }
    }
  }
  text += "\"";
  return text;
}

std::string HexDigits(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

bool ParseHexDigits(std::string_view text, std::string& bytes) {
  bytes.clear();
  // First digit of a pair, or -1 when none is pending. For "1a" it holds 1, then 1 * 16 + 10 gives
  // byte 26.
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    int value = HexValue(c);
    if (value < 0) return false;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + value));
      high = -1;
    }
  }
  // A digit still pending means an odd count; after "ABC" the result is false and `bytes` holds
  // 0xAB.
  return high < 0;
}

std::string ShownText(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    } else {
      AppendUtf8(text, Cp437ToUnicode(byte));
    }
  }
  return text;
}
