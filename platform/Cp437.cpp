/*
 * Converts between code page 437 bytes, Unicode characters and UTF-8, with one 256-entry table as
 * the source for every direction. Byte to character is an index into that table, and character to
 * byte is a search through it. The UTF-8 form of each glyph is worked out from it at compile time,
 * so showing a byte costs one lookup. Text conversion treats control bytes apart from their
 * glyphs, while the glyph functions do not. No state changes at run time.
 */
#include "platform/Cp437.h"

namespace {

// The glyph of every byte (byte 0 shows as a blank).
constexpr char16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// A glyph as UTF-8 bytes.
struct Utf8Glyph {
  // Not ended by a zero byte, so Length must go along with it.
  char Bytes[3];
  unsigned char Length;
};

// Three bytes are enough here because a char16_t is below 0x10000; AppendUtf8 also has the
// four-byte form.
constexpr Utf8Glyph EncodeGlyph(char16_t code) {
  Utf8Glyph glyph{};
  if (code < 0x80) {
    glyph.Bytes[0] = static_cast<char>(code);
    glyph.Length = 1;
  } else if (code < 0x800) {
    // The top five bits go in the lead byte and the low six in the next: 0x00E9 becomes C3 A9.
    glyph.Bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    glyph.Bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    glyph.Length = 2;
  } else {
    // Split into four, six and six bits: 0x2554 becomes E2 95 94.
    glyph.Bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    glyph.Bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    glyph.Bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    glyph.Length = 3;
  }
  return glyph;
}

struct Utf8GlyphTable {
  Utf8Glyph Entries[256];
};

constexpr Utf8GlyphTable MakeUtf8GlyphTable() {
  Utf8GlyphTable table{};
  for (int i = 0; i < 256; ++i) table.Entries[i] = EncodeGlyph(kGlyphs[i]);
  return table;
}

constexpr Utf8GlyphTable kUtf8Glyphs = MakeUtf8GlyphTable();

constexpr bool IsControlByte(unsigned char byte) { return byte < 32 || byte == 127; }

}  // namespace

char32_t Cp437Glyph(unsigned char byte) { return kGlyphs[byte]; }

// The view points into the static table, so it stays valid for the whole run.
std::string_view Cp437GlyphUtf8(unsigned char byte) {
  const Utf8Glyph& glyph = kUtf8Glyphs.Entries[byte];
  return std::string_view(glyph.Bytes, glyph.Length);
}

char32_t Cp437ToUnicode(unsigned char byte) {
  // Bytes 0 and 32 share the blank as their glyph, so a text that used glyphs here could not bring
  // byte 0 back.
  if (IsControlByte(byte)) return byte;
  return kGlyphs[byte];
}

int UnicodeToCp437(char32_t character) {
  // ASCII and the control codes are their own bytes. This also settles the blank as 32 before the
  // search could meet it.
  if (character < 128) return static_cast<int>(character);
  // Byte 0 has no glyph of its own (it shows as a blank).
  for (int byte = 1; byte < 256; ++byte) {
    if (kGlyphs[byte] == character) return byte;
  }
  return -1;
}

// Appends one to four bytes by the size of the character and leaves what `text` already holds.
// Character 0 becomes a single zero byte, so the result may contain zeros.
void AppendUtf8(std::string& text, char32_t character) {
  auto put = [&text](unsigned value) { text.push_back(static_cast<char>(value)); };
  if (character < 0x80) {
    put(character);
  } else if (character < 0x800) {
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

// Stops at the first character it cannot convert; `bytes` then holds what was converted before it.
// On success `bad` and `badIndex` are left as they were.
bool Utf8ToCp437(std::string_view text, std::string& bytes, char32_t& bad, size_t& badIndex) {
  bytes.clear();
  size_t at = 0;
  // Counts characters while `at` counts bytes; the two part after the first character longer than
  // one byte.
  size_t index = 0;
  while (at < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // The number of bytes that must follow the lead byte, read from its high bits: 0x41 gives 0,
    // 0xC3 gives 1, 0xE2 gives 2. A byte that cannot start a character, such as 0x82, gives -1.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    char32_t character = 0xFFFD;
    // The last byte of the sequence is at `at + extra`, so a sequence cut short by the end of the
    // text fails here and is never read past.
    if (extra >= 0 && at + static_cast<size_t>(extra) < text.size()) {
      // The mask keeps the lead byte's own bits: five, four or three for one, two or three
      // following bytes. For E2 95 94 the value grows from 0x2 to 0x95 to 0x2554, which is byte
      // 0xC9.
      character = extra == 0 ? lead : lead & (0x3F >> extra);
      for (int i = 1; i <= extra; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        // Each following byte must have 10 as its top two bits.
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
    // A U+FFFD written properly in the text is refused too, and reported just like a malformed
    // sequence.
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
