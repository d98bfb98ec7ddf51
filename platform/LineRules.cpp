#include "platform/LineRules.h"

#include <cstring>

std::string_view ReadableText(std::string_view text) {
  size_t mark = text.find(kEndOfTextMark);
  return mark == std::string_view::npos ? text : text.substr(0, mark);
}

bool NextTextLine(std::string_view text, size_t& position, std::string& line) {
  line.clear();
  if (position >= text.size()) return false;
  size_t at = position;
  while (at < text.size() && !IsLineEndByte(text[at])) {
    if (text[at] != '\0') line += text[at];
    ++at;
  }
  if (at < text.size() && text[at] == '\r') {
    // The LF of a CR LF may stand behind bytes 0, which are dropped; so are
    // bytes 0 that run from a CR to the end of the text.
    size_t next = at + 1;
    while (next < text.size() && text[next] == '\0') ++next;
    if (next == text.size()) at = next - 1;
    if (next < text.size() && text[next] == '\n') at = next;
  }
  position = at < text.size() ? at + 1 : at;
  return true;
}
