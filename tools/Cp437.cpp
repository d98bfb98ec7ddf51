/*
 * Converts between code page 437 bytes and UTF-8, one character at a time, through two constant
 * tables. Going out, Cp437ToUnicode looks a byte up and AppendUtf8 encodes the result; coming
 * back, Utf8ToCp437 decodes a sequence and UnicodeToCp437 searches the tables for its byte. The
 * way back accepts more than the way out produces, because the screen glyphs of control bytes are
 * recognised but not emitted. Nothing is kept between calls.
 */
#include "tools/Cp437.h"

namespace {

// Bytes 128-255.
constexpr char16_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Screen glyphs of bytes 0-31 (byte 0 shows as a blank and has none).
constexpr char16_t kControlGlyphs[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// Glyph of byte 127, held apart because neither table covers that code.
constexpr char16_t kDeleteGlyph = 0x2302;

}  // namespace

char32_t Cp437ToUnicode(unsigned char byte) {
  if (byte < 128) return byte;
  // The table starts at byte 128, so byte 0x82 reads entry 2, U+00E9.
  return kUpperHalf[byte - 128];
}

int UnicodeToCp437(char32_t character) {
  if (character < 128) return static_cast<int>(character);
  for (int i = 0; i < 128; ++i) {
    if (kUpperHalf[i] == character) return 128 + i;
  }
  // The search starts at 1 because entry 0 is only a placeholder; U+0000 has already returned as
  // ASCII. U+263A is found at entry 1 and gives byte 1.
  for (int i = 1; i < 32; ++i) {
    if (kControlGlyphs[i] == character) return i;
  }
  if (character == kDeleteGlyph) return 127;
  return -1;
}

void AppendUtf8(std::string& text, char32_t character) {
  auto put = [&text](unsigned value) { text.push_back(static_cast<char>(value)); };
  if (character < 0x80) {
    put(character);
  } else if (character < 0x800) {
    // U+00E9 becomes C3 A9: the upper bits give 3 and the low six bits 0x29.
    put(0xC0 | (character >> 6));
    put(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    put(0xE0 | (character >> 12));
    put(0x80 | ((character >> 6) & 0x3F));
    put(0x80 | (character & 0x3F));
  } else {
    put(0xF0 | (character >> 18));
    put(0x80 | ((character >> 12) & 0x3F));
    put(0x80 | ((character >> 6) & 0x3F));
    put(0x80 | (character & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string text;
  for (char byte : bytes) AppendUtf8(text, Cp437ToUnicode(static_cast<unsigned char>(byte)));
  return text;
}

bool Utf8ToCp437(std::string_view text, std::string& bytes, char32_t& bad, size_t& badIndex) {
  bytes.clear();
  size_t at = 0;
  size_t index = 0;
  while (at < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // The high bits of the lead byte tell how many continuation bytes follow; 0xE2 gives 2. A
    // stray continuation byte, or a lead of 0xF8 and above, gives -1.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    char32_t character = 0xFFFD;
    // The last byte of the sequence must lie inside the text. A sequence cut off at the end keeps
    // 0xFFFD and is reported as bad.
    if (extra >= 0 && at + static_cast<size_t>(extra) < text.size()) {
      // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three
      // continuation bytes.
      character = extra == 0 ? lead : lead & (0x3F >> extra);
      for (int i = 1; i <= extra; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
          character = 0xFFFD;
          extra = i - 1;
          break;
        }
        character = (character << 6) | (next & 0x3F);
      }
    } else {
      extra = 0;
    }
    int byte = UnicodeToCp437(character);
    // On failure `bytes` keeps what was converted before the bad character.
    if (character == 0xFFFD || byte < 0) {
      bad = character;
      badIndex = index;
      return false;
    }
    bytes.push_back(static_cast<char>(byte));
    at += 1 + static_cast<size_t>(extra);
    ++index;
  }
  return true;
}
