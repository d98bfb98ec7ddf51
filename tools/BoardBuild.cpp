/*
 * Turns a TOML description of a board into the bytes of DORIK.CNF, CNAMES.DRK, CONF.DRK and the
 * directory tables, held in memory. ParseBoardDescription reads [files] first, because the
 * settings and conferences are checked against it, and then fills fixed-width records through the
 * field layouts. Faults go through a shared Context and reading mostly continues after one, so a
 * single call can report many; success means that no message was added. CheckDescriptionNames is a
 * second step on the parsed result: it maps the table names to host files and looks for clashes
 * and for tables that no conference uses.
 */
#include "tools/BoardBuild.h"

#include <algorithm>
#include <cstdio>
#include <toml++/toml.h>

#include "platform/Cp437.h"
#include "platform/DosPath.h"
#include "platform/ErrorCodes.h"
#include "tables/ConferenceTables.h"
#include "tables/Settings.h"
#include "tables/TableLayouts.h"
#include "tools/TomlText.h"

namespace {

// Refers to the caller's source name and message list, so it must not outlive them. Lines covers
// just the messages added through Fail, not those the caller already had in Errors.
struct Context {
  const std::string& Source;
  std::vector<std::string>& Errors;
  std::vector<int> Lines;   // the line of each message added to Errors
};

// Puts the messages added since `first` in the order of their lines.
void SortByLine(Context& context, size_t first) {
  std::vector<size_t> order(context.Lines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&context](size_t a, size_t b) { return context.Lines[a] < context.Lines[b]; });
  // Collected in a second list, because writing straight back into Errors would overwrite messages
  // still to be moved.
  std::vector<std::string> sorted;
  for (size_t i : order) sorted.push_back(context.Errors[first + i]);
  for (size_t i = 0; i < sorted.size(); ++i) context.Errors[first + i] = std::move(sorted[i]);
}

int LineOf(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// Adds to Errors and Lines together, which SortByLine depends on; a message pushed to Errors
// directly would put the two out of step. An empty `where` leaves out that part, as for keys at
// the top level.
void Fail(Context& context, int line, std::string_view where, std::string_view what) {
  std::string message = context.Source + ":" + std::to_string(line) + ": ";
  if (!where.empty()) message += std::string(where) + ": ";
  message += what;
  context.Errors.push_back(std::move(message));
  context.Lines.push_back(line);
}

// Builds the dotted name used in messages: "settings" and "flags" give "settings.flags", and an
// empty `where` gives the key alone.
std::string Join(std::string_view where, std::string_view key) {
  if (where.empty()) return std::string(key);
  return std::string(where) + "." + std::string(key);
}

// Every key of `table` must be one of `allowed`.
// The keys of a layout's fields, after `before` and followed by `after`.
template <typename Spec, size_t N>
std::vector<std::string_view> KeysOf(const Spec (&fields)[N], std::initializer_list<std::string_view> before = {},
                                     std::initializer_list<std::string_view> after = {}) {
  // The result holds views, not copies, so the layout's keys and the texts passed in must outlive
  // it.
  std::vector<std::string_view> keys(before);
  for (const Spec& field : fields) keys.push_back(field.Key);
  keys.insert(keys.end(), after.begin(), after.end());
  return keys;
}

void CheckKeys(Context& context, const toml::table& table, const std::vector<std::string_view>& allowed,
               std::string_view where) {
  // toml++ walks a table in the order of its keys, not of the file, so these messages may come out
  // of line order until SortByLine runs. The walk goes on after an unknown key, and the message
  // points at the key itself, not at its value.
  for (auto&& [key, node] : table) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key.str() == name;
    if (!known) {
      std::string list;
      for (std::string_view name : allowed) list += (list.empty() ? "" : ", ") + std::string(name);
      Fail(context, static_cast<int>(key.source().begin.line), where,
           "unknown key '" + std::string(key.str()) + "' (known here: " + list + ")");
    }
  }
}

// Names a character for a message: "A" becomes U+0041 'A'. Control characters, 127 to 0x9F and the
// replacement character U+FFFD get the code alone, as showing them would not help or could upset
// the terminal.
std::string Describe(char32_t character) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
  std::string text = code;
  if ((character >= 32 && character < 127) || (character >= 0xA0 && character != 0xFFFD)) {
    text += " '";
    AppendUtf8(text, character);
    text += "'";
  }
  return text;
}

// A text as code page 437 bytes; false (with a message) when it has a
// character the code page lacks.
bool EncodeText(Context& context, const toml::node& node, std::string_view where, std::string& bytes) {
  const toml::value<std::string>* text = node.as_string();
  if (text == nullptr) {
    Fail(context, LineOf(node), where, "must be a string");
    return false;
  }
  char32_t bad = 0;
  size_t badIndex = 0;
  // Stops at the character that has no code page 437 byte. The index counts from 0 and the message
  // from 1.
  if (!Utf8ToCp437(text->get(), bytes, bad, badIndex)) {
    Fail(context, LineOf(node), where,
         "character " + Describe(bad) + " (character " + std::to_string(badIndex + 1) +
             ") is not in code page 437");
    return false;
  }
  return true;
}

// A blank-padded text field. An absent key gives blanks.
bool ReadTextField(Context& context, const toml::table& table, const FieldSpec& field, std::string_view where,
                   std::string& record, bool* given = nullptr) {
  // `given` tells whether the key is there, even when its value then turns out to be bad. After a
  // failure the record is unchanged.
  const toml::node* node = table.get(field.Key);
  if (given != nullptr) *given = node != nullptr;
  std::string bytes;
  if (node != nullptr) {
    std::string name = Join(where, field.Key);
    if (!EncodeText(context, *node, name, bytes)) return false;
    // Measured after the conversion, where a character is one byte: "Zoë" counts as 3, though it
    // takes 4 bytes in UTF-8.
    if (bytes.size() > static_cast<size_t>(field.Width)) {
      Fail(context, LineOf(*node), name,
           "is " + std::to_string(bytes.size()) + " characters long; the field holds " +
               std::to_string(field.Width));
      return false;
    }
  }
  // Padding to exactly the field's width makes the replacement as long as what it replaces;
  // otherwise the later fields would move from their offsets.
  bytes.resize(static_cast<size_t>(field.Width), ' ');
  record.replace(static_cast<size_t>(field.Offset), static_cast<size_t>(field.Width), bytes);
  return true;
}

// Hexadecimal digits for exactly `width` bytes, or for fewer than `below`
// bytes when `width` is 0. An absent key gives zero bytes (or none).
bool ReadHex(Context& context, const toml::node& node, std::string_view where, int width, int below,
             std::string& bytes) {
  const toml::value<std::string>* text = node.as_string();
  if (text == nullptr) {
    Fail(context, LineOf(node), where, "must be a string of hexadecimal digits");
    return false;
  }
  if (!ParseHexDigits(text->get(), bytes)) {
    Fail(context, LineOf(node), where, "must hold hexadecimal digits, two for each byte");
    return false;
  }
  if (width > 0 && bytes.size() != static_cast<size_t>(width)) {
    Fail(context, LineOf(node), where,
         "holds " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") + "; the field has " +
             std::to_string(width));
    return false;
  }
  // `below` itself is already too many, since that many bytes would be a whole record and be read
  // as one. With both limits 0, as for settings_trailing, any length passes.
  if (below > 0 && bytes.size() >= static_cast<size_t>(below)) {
    Fail(context, LineOf(node), where,
         "holds " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") +
             "; a partial record has fewer than " +
             std::to_string(below));
    return false;
  }
  return true;
}

bool ReadBytesField(Context& context, const toml::table& table, const FieldSpec& field, std::string_view where,
                    std::string& record, bool* given = nullptr) {
  const toml::node* node = table.get(field.Key);
  if (given != nullptr) *given = node != nullptr;
  // Zero bytes stand for an absent key; a given one must supply the full width, so the replacement
  // below keeps the record's length.
  std::string bytes(static_cast<size_t>(field.Width), '\0');
  if (node != nullptr && !ReadHex(context, *node, Join(where, field.Key), field.Width, 0, bytes)) return false;
  record.replace(static_cast<size_t>(field.Offset), static_cast<size_t>(field.Width), bytes);
  return true;
}

bool ReadField(Context& context, const toml::table& table, const FieldSpec& field, std::string_view where,
               std::string& record, bool* given = nullptr) {
  if (field.Kind == FieldKind::Text) return ReadTextField(context, table, field, where, record, given);
  return ReadBytesField(context, table, field, where, record, given);
}

// A one-character text: a selection byte or a flag.
bool ReadCharacter(Context& context, const toml::node& node, std::string_view where, char& byte) {
  std::string bytes;
  if (!EncodeText(context, node, where, bytes)) return false;
  // Counts converted bytes, so an accented letter of the code page is one character. A blank is a
  // valid value, an empty text is not.
  if (bytes.size() != 1) {
    Fail(context, LineOf(node), where,
         "is " + std::to_string(bytes.size()) + " characters long; it must be exactly one character");
    return false;
  }
  byte = bytes[0];
  return true;
}

// Null means that the fault has been reported already, so callers just skip the table. `line` is
// the parent's line, used when there is no node of its own to point at. The result points into the
// parsed tree and lives as long as that does.
const toml::table* RequireTable(Context& context, const toml::table& parent, std::string_view key,
                                std::string_view where, int line) {
  const toml::node* node = parent.get(key);
  if (node == nullptr) {
    Fail(context, line, where, "the table [" + Join(where, key) + "] is missing");
    return nullptr;
  }
  if (!node->is_table()) {
    Fail(context, LineOf(*node), Join(where, key), "must be a table");
    return nullptr;
  }
  return node->as_table();
}

bool ReadColourValue(Context& context, const toml::table& pair, std::string_view key, std::string_view where,
                     int line, unsigned& value) {
  const toml::node* node = pair.get(key);
  std::string name = Join(where, key);
  if (node == nullptr) {
    Fail(context, line, name, "is missing");
    return false;
  }
  const toml::value<int64_t>* number = node->as_integer();
  if (number == nullptr) {
    Fail(context, LineOf(*node), name, "must be a whole number from 0 to 65535");
    return false;
  }
  // Checked on the 64-bit number before the cast; PutWord keeps 16 bits, so 65536 would otherwise
  // be stored as 0 and -1 as 65535.
  if (number->get() < 0 || number->get() > 65535) {
    Fail(context, LineOf(*node), name,
         std::to_string(number->get()) + " is outside 16 bits; a colour value is 0 to 65535");
    return false;
  }
  value = static_cast<unsigned>(number->get());
  return true;
}

// Stores a 16-bit value with the low byte first: 300, which is 0x012C, becomes 2C 01. The value
// must be at most 65535 and the record must reach past offset + 1.
void PutWord(std::string& record, int offset, unsigned value) {
  record[static_cast<size_t>(offset)] = static_cast<char>(value & 0xFF);
  record[static_cast<size_t>(offset) + 1] = static_cast<char>(value >> 8);
}

// What the [files] table says.
struct FileFacts {
  bool SettingsMissing = false;
  bool ConferencesMissing = false;
  bool SelectionMissing = false;
  int SettingsLength = kSettingsRecordLength;
  int SettingsLengthLine = 0;
  std::string SettingsTrailing;
  std::string ConferenceTrailing;
};

// Without a [files] table the defaults stand: the three files are present, DORIK.CNF has its whole
// length and nothing trails.
void ReadFileFacts(Context& context, const toml::table& root, FileFacts& facts) {
  const toml::node* node = root.get("files");
  if (node == nullptr) return;
  const toml::table* files = node->as_table();
  if (files == nullptr) {
    Fail(context, LineOf(*node), "files", "must be a table");
    return;
  }
  CheckKeys(context, *files, {"missing", "settings_length", "settings_trailing", "conference_trailing"}, "files");
  if (const toml::node* missing = files->get("missing")) {
    const toml::array* names = missing->as_array();
    if (names == nullptr) {
      Fail(context, LineOf(*missing), "files.missing", "must be a list of file names");
    } else {
      for (const toml::node& entry : *names) {
        const toml::value<std::string>* name = entry.as_string();
        // An entry that is not a string becomes an empty text and ends in the last branch, with
        // the same message as an unknown name.
        std::string_view text = name != nullptr ? std::string_view(name->get()) : std::string_view();
        if (text == kSettingsFileName) {
          facts.SettingsMissing = true;
        } else if (text == kConferenceFileName) {
          facts.ConferencesMissing = true;
        } else if (text == kSelectionFileName) {
          facts.SelectionMissing = true;
        } else {
          Fail(context, LineOf(entry), "files.missing", "names DORIK.CNF, CNAMES.DRK or CONF.DRK only");
        }
      }
    }
  }
  if (const toml::node* length = files->get("settings_length")) {
    const toml::value<int64_t>* number = length->as_integer();
    // Zero is allowed and describes a DORIK.CNF that is there but empty. After a bad value the
    // whole length stays in force.
    if (number == nullptr || number->get() < 0 || number->get() > kSettingsRecordLength) {
      Fail(context, LineOf(*length), "files.settings_length",
           "must be a whole number from 0 to " + std::to_string(kSettingsRecordLength));
    } else {
      facts.SettingsLength = static_cast<int>(number->get());
      facts.SettingsLengthLine = LineOf(*length);
    }
  }
  if (const toml::node* trailing = files->get("settings_trailing")) {
    ReadHex(context, *trailing, "files.settings_trailing", 0, 0, facts.SettingsTrailing);
    // Relies on settings_length having been read above. Trailing bytes behind a shortened record
    // would land inside it, where the settings themselves belong.
    if (facts.SettingsLength < kSettingsRecordLength) {
      Fail(context, LineOf(*trailing), "files.settings_trailing",
           "bytes after the record need the whole record; settings_length is below " +
               std::to_string(kSettingsRecordLength));
    }
  }
  if (const toml::node* trailing = files->get("conference_trailing")) {
    ReadHex(context, *trailing, "files.conference_trailing", 0, kConferenceRecordLength, facts.ConferenceTrailing);
  }
  // Here the mere presence of a key is a contradiction, even with an empty value; for CNAMES.DRK
  // below, an empty conference_trailing passes.
  if (facts.SettingsMissing && (files->get("settings_length") || files->get("settings_trailing"))) {
    Fail(context, LineOf(*files), "files", "DORIK.CNF is listed as missing but has a length or trailing bytes");
  }
  if (facts.ConferencesMissing && !facts.ConferenceTrailing.empty()) {
    Fail(context, LineOf(*files), "files", "CNAMES.DRK is listed as missing but has trailing bytes");
  }
}

void ReadSettings(Context& context, const toml::table& root, const FileFacts& facts, BoardFile& file) {
  const toml::node* node = root.get("settings");
  if (facts.SettingsMissing) {
    if (node != nullptr) {
      Fail(context, LineOf(*node), "settings", "DORIK.CNF is listed as missing in [files]; remove one of the two");
    }
    return;
  }
  if (node == nullptr) {
    Fail(context, 1, "settings",
         "the table [settings] is missing (list \"DORIK.CNF\" in files.missing for a board without one)");
    return;
  }
  const toml::table* settings = node->as_table();
  if (settings == nullptr) {
    Fail(context, LineOf(*node), "settings", "must be a table");
    return;
  }
  CheckKeys(context, *settings, KeysOf(kSettingsFields, {}, {"flags", "colors"}), "settings");

  std::string record(kSettingsRecordLength, '\0');
  // The field that gave each byte and its line, to check a short file.
  std::vector<std::string> owner(kSettingsRecordLength);
  std::vector<int> ownerLine(kSettingsRecordLength, 0);
  // Called just for keys that stand in the file. Bytes that come from defaults, such as the blanks
  // of an absent text field, keep no owner and are therefore not reported by the check of a short
  // file.
  auto own = [&](int offset, int width, const std::string& name, int line) {
    for (int i = offset; i < offset + width; ++i) {
      owner[static_cast<size_t>(i)] = name;
      ownerLine[static_cast<size_t>(i)] = line;
    }
  };
  for (const FieldSpec& field : kSettingsFields) {
    bool given = false;
    ReadField(context, *settings, field, "settings", record, &given);
    if (given) own(field.Offset, field.Width, Join("settings", field.Key), LineOf(*settings->get(field.Key)));
  }
  // In a short DORIK.CNF the flags and colours that lie beyond its end may
  // be left out.
  bool flagsNeeded = facts.SettingsLength > kFlagFields[0].Offset;
  // Looks at the first entry alone, as the line above does for the flags, so each layout must
  // begin with its lowest offset. A table that is not needed is still read and checked when it is
  // given.
  bool colorsNeeded = facts.SettingsLength > kColorFields[0].Offset;
  const toml::table* flags = nullptr;
  if (flagsNeeded || settings->get("flags") != nullptr) {
    flags = RequireTable(context, *settings, "flags", "settings", LineOf(*settings));
  }
  if (flags != nullptr) {
    CheckKeys(context, *flags, KeysOf(kFlagFields), "settings.flags");
    for (const FlagSpec& flag : kFlagFields) {
      std::string name = Join("settings.flags", flag.Key);
      const toml::node* value = flags->get(flag.Key);
      // Offsets count from 0, so a flag whose offset equals the length is the first byte beyond
      // the end and may be left out. A flag inside the file is required.
      if (value == nullptr && flag.Offset >= facts.SettingsLength) continue;
      if (value == nullptr) {
        Fail(context, LineOf(*flags), name, "is missing (" + std::string(flag.Meaning) + ")");
        continue;
      }
      char byte = 0;
      if (ReadCharacter(context, *value, name, byte)) record[static_cast<size_t>(flag.Offset)] = byte;
      own(flag.Offset, 1, name, LineOf(*value));
    }
  }
  const toml::table* colors = nullptr;
  if (colorsNeeded || settings->get("colors") != nullptr) {
    colors = RequireTable(context, *settings, "colors", "settings", LineOf(*settings));
  }
  if (colors != nullptr) {
    CheckKeys(context, *colors, KeysOf(kColorFields), "settings.colors");
    for (const ColorSpec& color : kColorFields) {
      std::string name = Join("settings.colors", color.Key);
      const toml::node* value = colors->get(color.Key);
      // Goes by the pair's first byte: a pair that begins inside the file and is cut by its end is
      // still required, and its bytes beyond the end must then be zero.
      if (value == nullptr && color.Offset >= facts.SettingsLength) continue;
      if (value == nullptr) {
        Fail(context, LineOf(*colors), name, "is missing (slot " + std::to_string(color.Slot) + ")");
        continue;
      }
      const toml::table* pair = value->as_table();
      if (pair == nullptr) {
        Fail(context, LineOf(*value), name, "must be a table: { foreground = F, background = B }");
        continue;
      }
      CheckKeys(context, *pair, {"foreground", "background"}, name);
      unsigned foreground = 0, background = 0;
      // Both values are read whatever happens to the first, so two faults in one pair give two
      // messages.
      if (ReadColourValue(context, *pair, "foreground", name, LineOf(*value), foreground)) {
        PutWord(record, color.Offset, foreground);
      }
      if (ReadColourValue(context, *pair, "background", name, LineOf(*value), background)) {
        PutWord(record, color.Offset + 2, background);
      }
      own(color.Offset, kColorPairWidth, name, LineOf(*value));
    }
  }
  if (facts.SettingsLength < kSettingsRecordLength) {
    // A short DORIK.CNF: what lies beyond its end must read as the zero bytes
    // the run sees there.
    std::string reported;
    for (int i = facts.SettingsLength; i < kSettingsRecordLength; ++i) {
      size_t at = static_cast<size_t>(i);
      // Reports a field once, not for each of its bytes. The blanks that pad a given text count as
      // other than zero: with a length of 100, a text field at 95 to 104 is reported even if its
      // own text ends at 96.
      if (record[at] != 0 && !owner[at].empty() && owner[at] != reported) {
        Fail(context, ownerLine[at], owner[at],
             "reaches beyond the end of the " + std::to_string(facts.SettingsLength) +
                 "-byte DORIK.CNF (files.settings_length) with bytes other than zero");
        reported = owner[at];
      }
    }
    // Cut after the check, which needs the bytes beyond the end. The trailing bytes added below
    // can then follow a whole record only, as ReadFileFacts has reported the other case.
    record.resize(static_cast<size_t>(facts.SettingsLength));
  }
  file.Present = true;
  file.Bytes = record + facts.SettingsTrailing;
}

void ReadConferences(Context& context, const toml::table& root, const FileFacts& facts, BoardDescription& board) {
  board.Files.ConferenceFile.Present = !facts.ConferencesMissing;
  board.Files.SelectionFile.Present = !facts.SelectionMissing;
  std::string& names = board.Files.ConferenceFile.Bytes;
  std::string& selection = board.Files.SelectionFile.Bytes;
  const toml::node* node = root.get("conference");
  // A board without conferences is no fault: the list stays null and the files get no records.
  const toml::array* list = node != nullptr ? node->as_array() : nullptr;
  if (node != nullptr && list == nullptr) {
    Fail(context, LineOf(*node), "conference", "must be an array of tables: write each one as [[conference]]");
  }
  int expected = 1;
  // Both files are read by position, the first byte or record belonging to conference 1, so a gap
  // would shift what follows. Either file may end before the other, hence two separate flags.
  bool selectionEnded = false, recordsEnded = false;
  int lastSelected = 0, lastRecord = 0;
  if (list != nullptr) {
    for (const toml::node& entry : *list) {
      const toml::table* conference = entry.as_table();
      if (conference == nullptr) {
        Fail(context, LineOf(entry), "conference", "must be a table");
        continue;
      }
      int line = LineOf(*conference);
      std::string where = "conference " + std::to_string(expected);
      CheckKeys(context, *conference, KeysOf(kConferenceFields, {"number", "selection", "record"}), where);
      const toml::node* number = conference->get("number");
      if (number == nullptr || number->as_integer() == nullptr) {
        // The number is a check on the order, not an index. After a wrong one the count goes on by
        // position, so one slip does not spoil the messages for the later conferences.
        Fail(context, number != nullptr ? LineOf(*number) : line, where, "needs number = " + std::to_string(expected));
      } else if (number->as_integer()->get() != expected) {
        Fail(context, LineOf(*number), where,
             "is numbered " + std::to_string(number->as_integer()->get()) +
                 "; conferences are numbered 1, 2, 3, ... in the order they stand");
      }
      bool hasRecord = true;
      if (const toml::node* record = conference->get("record")) {
        if (record->as_boolean() == nullptr) {
          Fail(context, LineOf(*record), where + ".record", "must be true or false");
        } else {
          hasRecord = record->as_boolean()->get();
        }
      }
      const toml::node* selected = conference->get("selection");
      if (selected != nullptr) {
        char byte = 0;
        if (ReadCharacter(context, *selected, where + ".selection", byte)) selection.push_back(byte);
        if (facts.SelectionMissing) {
          // For selections in conferences 1 and 3 but not 2, the flag is set at 2 and lastSelected
          // is still 1 when 3 is reached, so the message names conference 2 as the gap.
          Fail(context, LineOf(*selected), where + ".selection", "CONF.DRK is listed as missing in [files]");
        } else if (selectionEnded) {
          Fail(context, LineOf(*selected), where + ".selection",
               "conference " + std::to_string(lastSelected + 1) +
                   " has no selection; CONF.DRK holds one byte for each conference from 1 on, without gaps");
        }
        lastSelected = expected;
      } else {
        selectionEnded = true;
      }
      if (hasRecord) {
        if (facts.ConferencesMissing) {
          Fail(context, line, where, "CNAMES.DRK is listed as missing in [files]; give record = false");
        } else if (recordsEnded) {
          Fail(context, line, where,
               "has a record but conference " + std::to_string(lastRecord + 1) +
                   " has none (record = false); CNAMES.DRK holds the records from 1 on, without gaps");
        }
        std::string record(kConferenceRecordLength, '\0');
        // The results can be ignored: a field that fails has left its message, and the record
        // keeps its length whatever happens.
        for (const FieldSpec& field : kConferenceFields) ReadField(context, *conference, field, where, record);
        names += record;
        // Taken from the finished record, so the name is the one the file will hold.
        // CheckDescriptionNames compares the tables with this list.
        board.NamedTables.push_back(PathFieldName(std::string_view(record).substr(
            kDirectoryTablePathOffset, kDirectoryTablePathWidth)));
        lastRecord = expected;
      } else {
        recordsEnded = true;
        for (const FieldSpec& field : kConferenceFields) {
          // Fields given here would have no place in CNAMES.DRK and would be lost without a word,
          // so they are refused.
          if (const toml::node* extra = conference->get(field.Key)) {
            Fail(context, LineOf(*extra), Join(where, field.Key), "a conference without a record (record = false) has no fields");
          }
        }
        if (selected == nullptr) {
          Fail(context, line, where, "has neither a record nor a selection; it describes nothing");
        }
      }
      ++expected;
    }
  }
  // Goes behind the last whole record, so it must wait until the loop is done.
  names += facts.ConferenceTrailing;
}

void ReadTables(Context& context, const toml::table& root, BoardDescription& board) {
  const toml::node* node = root.get("table");
  if (node == nullptr) return;
  const toml::array* list = node->as_array();
  if (list == nullptr) {
    Fail(context, LineOf(*node), "table", "must be an array of tables: write each one as [[table]]");
    return;
  }
  // Counts entries that are not tables too, so "table 3" is the third one in the file. Once the
  // path is known, messages use that instead.
  int index = 0;
  for (const toml::node& entry : *list) {
    ++index;
    const toml::table* table = entry.as_table();
    if (table == nullptr) {
      Fail(context, LineOf(entry), "table", "must be a table");
      continue;
    }
    int line = LineOf(*table);
    TableFile file;
    std::string where = "table " + std::to_string(index);
    const toml::node* path = table->get("path");
    if (path == nullptr) {
      Fail(context, line, where, "needs path = the name that the conference's directory_table gives");
    } else if (EncodeText(context, *path, where + ".path", file.Path)) {
      // The length is checked on the name as PathFieldName gives it, the same form that
      // NamedTables holds.
      file.Path = PathFieldName(file.Path);
      if (file.Path.size() > static_cast<size_t>(kDirectoryTablePathWidth)) {
        Fail(context, LineOf(*path), where + ".path",
             "is " + std::to_string(file.Path.size()) + " characters long; a directory_table field holds " +
                 std::to_string(kDirectoryTablePathWidth));
      } else if (file.Path.empty()) {
        Fail(context, LineOf(*path), where + ".path", "is empty");
      }
      where = "table '" + ShownText(file.Path) + "'";
    }
    CheckKeys(context, *table, {"path", "trailing", "directory"}, where);
    if (const toml::node* directories = table->get("directory")) {
      const toml::array* records = directories->as_array();
      if (records == nullptr) {
        Fail(context, LineOf(*directories), where + ".directory",
             "must be an array of tables: write each one as [[table.directory]]");
      } else {
        int j = 0;
        for (const toml::node& item : *records) {
          ++j;
          std::string place = where + ", directory " + std::to_string(j);
          const toml::table* directory = item.as_table();
          if (directory == nullptr) {
            Fail(context, LineOf(item), place, "must be a table");
            continue;
          }
          CheckKeys(context, *directory, KeysOf(kDirectoryFields), place);
          std::string record(kDirectoryRecordLength, '\0');
          for (const FieldSpec& field : kDirectoryFields) ReadField(context, *directory, field, place, record);
          file.Bytes += record;
        }
      }
    }
    if (const toml::node* trailing = table->get("trailing")) {
      std::string bytes;
      // Added after the records, since a partial record can stand only at the end. In the text the
      // key comes before the [[table.directory]] headers, as TOML would otherwise give it to a
      // directory.
      if (ReadHex(context, *trailing, where + ".trailing", 0, kDirectoryRecordLength, bytes)) file.Bytes += bytes;
    }
    // Added even after a fault, and together with its line: CheckDescriptionNames uses one index
    // for both lists.
    board.Files.Tables.push_back(std::move(file));
    board.TableLines.push_back(path != nullptr ? LineOf(*path) : line);
  }
}

}  // namespace

// Replaces the description and appends to `errors`, leaving the messages already there alone. On
// false the description may be partly filled and should not be used.
bool ParseBoardDescription(std::string_view text, const std::string& source, BoardDescription& description,
                           std::vector<std::string>& errors) {
  description = BoardDescription{};
  size_t before = errors.size();
  Context context{source, errors, {}};
  toml::table root;
  try {
    root = toml::parse(text, std::string_view(source));
  } catch (const toml::parse_error& failure) {
    // A syntax error leaves no tree to read, so it is the one message of the call. It is pushed
    // without Fail, which is sound here because the function returns before SortByLine.
    std::string message = source + ":" + std::to_string(failure.source().begin.line) + ":" +
                          std::to_string(failure.source().begin.column) + ": TOML error: " +
                          std::string(failure.description());
    errors.push_back(message);
    return false;
  }
  CheckKeys(context, root, {"files", "settings", "conference", "table"}, "");
  FileFacts facts;
  ReadFileFacts(context, root, facts);
  ReadSettings(context, root, facts, description.Files.SettingsFile);
  ReadConferences(context, root, facts, description);
  ReadTables(context, root, description);
  // The readers go section by section, whatever the order in the file, so the messages are put in
  // line order at the end.
  SortByLine(context, before);
  return errors.size() == before;
}

// Needs a description from ParseBoardDescription. Errors make it return false; a warning does not
// change the result.
bool CheckDescriptionNames(const BoardDescription& description, const std::string& source,
                           std::vector<std::string>& errors, std::vector<std::string>& warnings) {
  size_t before = errors.size();
  Context context{source, errors, {}};
  std::vector<std::string> keys;
  std::vector<std::string> labels;
  // The fixed names go in first, so that a table that maps to DORIK.CNF, say, is caught by the
  // same comparison as two tables with one file.
  for (std::string_view fixed : {kSettingsFileName, kConferenceFileName, kSelectionFileName}) {
    std::string hostPath;
    MapDosPath(fixed, hostPath);
    keys.push_back(HostFileKey(hostPath));
    labels.push_back(std::string(fixed));
  }
  const std::vector<TableFile>& tables = description.Files.Tables;
  for (size_t i = 0; i < tables.size(); ++i) {
    const TableFile& table = tables[i];
    int line = description.TableLines[i];
    std::string where = "table '" + ShownText(table.Path) + "'";
    std::string hostPath;
    int code = MapDosPath(table.Path, hostPath);
    // The drive is the first two characters of the path. Clearing bit 0x20 makes the letter a
    // capital: "d:" gives DORIK_DRIVE_D. A table that cannot be mapped is skipped, as it has no
    // key to compare.
    if (code == kPathNotFound) {
      Fail(context, line, where + ".path",
           "drive " + table.Path.substr(0, 2) + " has no host folder (set DORIK_DRIVE_" +
               static_cast<char>(table.Path[0] & ~0x20) + ")");
      continue;
    }
    if (code != 0) {
      Fail(context, line, where + ".path", "is not a valid DOS file name");
      continue;
    }
    std::string key = HostFileKey(hostPath);
    // Goes on after a match, so a third table for the same file is reported against both earlier
    // ones. keys and labels must grow together.
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == key) Fail(context, line, where + ".path", "names the same file as " + labels[k]);
    }
    keys.push_back(key);
    labels.push_back(where);
    bool named = false;
    for (const std::string& name : description.NamedTables) {
      std::string namedHost;
      // Compares host files, not spellings, so two ways of writing one file's name agree. A
      // conference's name that cannot be mapped matches nothing.
      if (MapDosPath(name, namedHost) == 0 && HostFileKey(namedHost) == key) named = true;
    }
    if (!named) {
      warnings.push_back(source + ":" + std::to_string(line) + ": " + where +
                         ": no conference names this table as its directory_table");
    }
  }
  return errors.size() == before;
}
