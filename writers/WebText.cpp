#include "writers/WebText.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cstring>
#include <initializer_list>

#include "platform/Cp437.h"

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True when `text` at `at` starts a colour code; `complete` tells whether
// all four bytes are there. A shorter rest that could still become one is a
// possible code, not complete.
bool ColourCodeAt(std::string_view text, size_t at, bool& complete) {
  complete = false;
  size_t left = text.size() - at;
  if (text[at] != '@') return false;
  if (left >= 2 && text[at + 1] != 'X') return false;
  if (left >= 3 && HexValue(text[at + 2]) < 0) return false;
  if (left >= 4 && HexValue(text[at + 3]) < 0) return false;
  complete = left >= 4;
  return true;
}

namespace {

// What a byte of listing text becomes in HTML and in a JSON string: its
// code page 437 character as UTF-8, or an escape. One table each, so that
// the writer does one look-up per byte that is not plain ASCII.
struct GlyphText {
  char Bytes[7];
  unsigned char Length;
};

struct GlyphTable {
  GlyphText Entries[256];
};

void SetGlyph(GlyphText& glyph, std::string_view text) {
  std::memcpy(glyph.Bytes, text.data(), text.size());
  glyph.Length = static_cast<unsigned char>(text.size());
}

// Each byte as its code page 437 character, but for the bytes `escapes`
// writes otherwise.
struct GlyphEscape {
  char Byte;
  std::string_view Text;
};

GlyphTable MakeGlyphTable(std::initializer_list<GlyphEscape> escapes) {
  GlyphTable made{};
  for (int b = 0; b < 256; ++b) SetGlyph(made.Entries[b], Cp437GlyphUtf8(static_cast<unsigned char>(b)));
  for (const GlyphEscape& escape : escapes) SetGlyph(made.Entries[static_cast<unsigned char>(escape.Byte)], escape.Text);
  return made;
}

const GlyphTable& HtmlGlyphs() {
  static const GlyphTable table =
      MakeGlyphTable({{'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&#39;"}});
  return table;
}

const GlyphTable& JsonGlyphs() {
  static const GlyphTable table = MakeGlyphTable(
      {{'"', "\\\""}, {'\\', "\\\\"}, {'<', "\\u003c"}, {'>', "\\u003e"}, {'&', "\\u0026"}});
  return table;
}

// The bytes that stand for themselves in HTML text and in a JSON string:
// printable ASCII but the escaped characters. ("@" is plain: a screen looks
// for colour codes before it escapes.)
enum ByteKind : unsigned char {
  kEscaped = 0,  // through the glyph table
  kPlain = 1,
};

struct KindTable {
  ByteKind Html[256];
  ByteKind Json[256];
};

constexpr KindTable MakeKindTable() {
  KindTable table{};
  for (int b = 0x20; b < 0x7F; ++b) {
    table.Html[b] = b == '<' || b == '>' || b == '&' || b == '"' || b == '\'' ? kEscaped : kPlain;
    table.Json[b] = b == '"' || b == '\\' || b == '<' || b == '>' || b == '&' ? kEscaped : kPlain;
  }
  return table;
}

constexpr KindTable kByteKind = MakeKindTable();

// The escaped printable characters of one output: "<", ">", "&", the
// double quote and one more (the apostrophe in HTML, the backslash in JSON).
struct Escaping {
  const ByteKind* Kinds;
  const GlyphTable& Glyphs;
  char Fifth;
};

// The number of plain bytes at the start of [at, end).
size_t PlainRun(const char* at, const char* end, const Escaping& escaping) {
  const char* p = at;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a byte below 0x20 or above 0x7E (signed, so
  // the upper half is below 0x20 too), or one of the five, ends the run.
  const __m128i blank = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i fifth = _mm_set1_epi8(escaping.Fifth);
  auto stops = [&](const char* from) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(bytes, blank), _mm_cmpeq_epi8(bytes, del));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(bytes, less), _mm_cmpeq_epi8(bytes, greater)));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(bytes, ampersand), _mm_cmpeq_epi8(bytes, quote)));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, fifth));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
  };
  if (end - at >= 16) {
    while (end - p >= 16) {
      unsigned mask = stops(p);
      if (mask != 0) return static_cast<size_t>(p - at) + static_cast<size_t>(__builtin_ctz(mask));
      p += 16;
    }
    if (p == end) return static_cast<size_t>(p - at);
    // The last sixteen bytes, of which the first were seen already.
    const char* last = end - 16;
    unsigned mask = stops(last) >> (p - last);
    if (mask != 0) return static_cast<size_t>(p - at) + static_cast<size_t>(__builtin_ctz(mask));
    return static_cast<size_t>(end - at);
  }
#endif
  while (p < end && escaping.Kinds[static_cast<unsigned char>(*p)] != kEscaped) ++p;
  return static_cast<size_t>(p - at);
}

// Escapes `text` into `out`: runs of plain bytes go in whole, the bytes
// between them through the glyph table, gathered and appended together.
void AppendEscaped(std::string& out, std::string_view text, const Escaping& escaping) {
  static_assert(sizeof(GlyphText) == 8, "a glyph is copied as 8 bytes");
  const char* at = text.data();
  const char* end = at + text.size();
  char gathered[512];
  while (at < end) {
    size_t run = PlainRun(at, end, escaping);
    if (run > 0) out.append(at, run);
    at += run;
    size_t used = 0;
    while (at < end && used <= sizeof gathered - sizeof(GlyphText) &&
           escaping.Kinds[static_cast<unsigned char>(*at)] == kEscaped) {
      const GlyphText& glyph = escaping.Glyphs.Entries[static_cast<unsigned char>(*at++)];
      std::memcpy(gathered + used, &glyph, sizeof glyph);
      used += glyph.Length;
    }
    if (used > 0) out.append(gathered, used);
  }
}

const Escaping& HtmlEscaping() {
  static const Escaping escaping{kByteKind.Html, HtmlGlyphs(), '\''};
  return escaping;
}

const Escaping& JsonEscaping() {
  static const Escaping escaping{kByteKind.Json, JsonGlyphs(), '\\'};
  return escaping;
}

}  // namespace

// The text a caller sees of a field: colour codes taken out.
std::string VisibleText(std::string_view text) {
  size_t at = text.find('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string visible(text.substr(0, at));
  while (at < text.size()) {
    bool complete = false;
    if (ColourCodeAt(text, at, complete) && complete) {
      at += 4;
    } else {
      visible += text[at++];
    }
    size_t next = text.find('@', at);
    if (next == std::string_view::npos) next = text.size();
    visible.append(text.data() + at, next - at);
    at = next;
  }
  return visible;
}

void AppendHtmlText(std::string& out, std::string_view text) { AppendEscaped(out, text, HtmlEscaping()); }

std::string Html(std::string_view text) {
  std::string out;
  AppendEscaped(out, VisibleText(text), HtmlEscaping());
  return out;
}

void AppendJson(std::string& out, std::string_view text) {
  out += '"';
  AppendEscaped(out, text, JsonEscaping());
  out += '"';
}

std::string Json(std::string_view text) {
  std::string out;
  AppendJson(out, text);
  return out;
}



void AppendNumber(std::string& out, int64_t value) {
  char digits[24];
  auto done = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<size_t>(done.ptr - digits));
}
