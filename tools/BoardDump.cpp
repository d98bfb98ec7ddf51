/*
 * Turns the raw bytes of a board into one TOML text. DumpBoard appends each section to a single
 * string in a fixed order: oddities of the files themselves, then settings, conferences and
 * tables. Records of fixed layout go through WriteFields, driven by the field arrays of
 * BoardFields.h, while flags and colours have loops of their own because their lines also carry an
 * explanation. The input is only the bytes already held in BoardFiles; no file is touched here.
 */
#include "tools/BoardDump.h"

#include <algorithm>
#include <cstdint>

#include "platform/Format.h"
#include "tables/ConferenceTables.h"
#include "tables/Settings.h"
#include "tables/TableLayouts.h"
#include "tools/TomlText.h"

namespace {

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Reads a word stored low byte first: the bytes 34 12 (hex) give 0x1234, which is 4660. The casts
// to unsigned char keep a byte of 0x80 or more from being sign-extended into the other half. The
// caller must see to it that offset + 1 lies inside the record.
uint16_t Word(std::string_view record, int offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(record[static_cast<size_t>(offset)]) |
                               (static_cast<unsigned char>(record[static_cast<size_t>(offset) + 1]) << 8));
}

// The fields of one record, one line each; fields that start at or after
// `limit` (the end of a short file) are left out.
void WriteFields(std::string& out, std::string_view record, const FieldSpec* fields, size_t count,
                 int limit = 1 << 30) {
  for (size_t i = 0; i < count; ++i) {
    const FieldSpec& field = fields[i];
    // Only the start of a field is tested, so one that begins before the limit but runs past it is
    // still written. That is why the caller has to pad `record` to its full length first.
    if (field.Offset >= limit) continue;
    std::string_view bytes = record.substr(static_cast<size_t>(field.Offset), static_cast<size_t>(field.Width));
    // A blank text still gets its key, whereas a bytes field disappears when it holds nothing but
    // zeros.
    if (field.Kind == FieldKind::Text) {
      out += field.Key;
      out += " = " + TomlString(TrimTrailingBlanks(bytes)) + "\n";
    } else if (!AllZero(bytes)) {
      out += field.Key;
      out += " = \"" + HexDigits(bytes) + "\"\n";
    }
  }
}

// Records what the other sections cannot express. The lines are gathered in `body` first, so that
// a board with its three files present and no short or partial data gets no [files] header at all.
void WriteFilesTable(std::string& out, const BoardFiles& board) {
  std::string body;
  std::string missing;
  auto note = [&missing](const BoardFile& file, std::string_view name) {
    if (file.Present) return;
    if (!missing.empty()) missing += ", ";
    missing += "\"" + std::string(name) + "\"";
  };
  note(board.SettingsFile, kSettingsFileName);
  note(board.ConferenceFile, kConferenceFileName);
  note(board.SelectionFile, kSelectionFileName);
  if (!missing.empty()) body += "missing = [" + missing + "]\n";
  const std::string& settings = board.SettingsFile.Bytes;
  // Present has to be tested because an absent file also has empty Bytes and would otherwise be
  // given a length of 0. A file that exists but is empty does get settings_length = 0.
  if (board.SettingsFile.Present && settings.size() < static_cast<size_t>(kSettingsRecordLength)) {
    body += "settings_length = " + std::to_string(settings.size()) + "   # DORIK.CNF is shorter than its record\n";
  }
  if (settings.size() > static_cast<size_t>(kSettingsRecordLength)) {
    body += "settings_trailing = \"" + HexDigits(std::string_view(settings).substr(kSettingsRecordLength)) +
            "\"   # bytes after the record\n";
  }
  const std::string& names = board.ConferenceFile.Bytes;
  // What is left after the last whole record. If a record is 129 bytes long, 300 bytes hold two
  // records and 42 trailing bytes.
  size_t partial = names.size() % kConferenceRecordLength;
  if (partial != 0) {
    body += "conference_trailing = \"" + HexDigits(std::string_view(names).substr(names.size() - partial)) +
            "\"   # a partial record at the end of CNAMES.DRK\n";
  }
  if (body.empty()) return;
  out += "[files]\n" + body + "\n";
}

void WriteSettings(std::string& out, const BoardFile& file) {
  if (!file.Present) return;
  std::string record = file.Bytes.substr(0, kSettingsRecordLength);
  // A short file: what lies beyond its end reads as zero bytes, and fields
  // that start there are left out.
  int limit = static_cast<int>(record.size());
  // The padding lets the fixed offsets below be read without a bounds check on every access. With
  // a file of 156 bytes the first colour, at offset 154, is still written: its foreground comes
  // from the file and its background reads as 0.
  record.resize(kSettingsRecordLength, '\0');
  out += "[settings]\n";
  WriteFields(out, record, kSettingsFields, std::size(kSettingsFields), limit);
  // The flags stand in ascending offset, so when the first lies beyond the limit they all do, and
  // neither they nor the colours after them get an empty header. The first flag is byte 107
  // (offset 106): a file of 106 bytes stops here, one of 107 goes on.
  if (limit <= kFlagFields[0].Offset) {
    out += "\n";
    return;
  }
  out += "\n[settings.flags]\n";
  for (const FlagSpec& flag : kFlagFields) {
    if (flag.Offset >= limit) continue;
    std::string line = std::string(flag.Key) + " = " +
                       TomlString(std::string_view(record).substr(static_cast<size_t>(flag.Offset), 1));
    line.resize(std::max<size_t>(line.size() + 1, 28), ' ');
    out += line + "# " + flag.Meaning + "\n";
  }
  if (limit <= kColorFields[0].Offset) {
    out += "\n";
    return;
  }
  out += "\n[settings.colors]   # foreground and background, 0-65535; the code is @X, background, foreground in hex\n";
  for (const ColorSpec& color : kColorFields) {
    if (color.Offset >= limit) continue;
    uint16_t foreground = Word(record, color.Offset);
    uint16_t background = Word(record, color.Offset + 2);
    std::string line = std::string(color.Key) + " = { foreground = " + std::to_string(foreground) +
                       ", background = " + std::to_string(background) + " }";
    // Lines up the remarks at column 66 but always leaves a space before the #. A line of 47
    // characters is filled up to 66; the longest key with two five-digit values makes 67 and
    // becomes 68.
    line.resize(std::max<size_t>(line.size() + 1, 66), ' ');
    out += line + "# slot " + std::to_string(color.Slot) + ", @X" + HexText(background) + HexText(foreground) + "\n";
  }
  out += "\n";
}

void WriteConferences(std::string& out, const BoardFiles& board) {
  const std::string& names = board.ConferenceFile.Bytes;
  const std::string& selection = board.SelectionFile.Bytes;
  size_t records = names.size() / kConferenceRecordLength;
  // Either file may be the longer one. With 3 name records and 5 selection bytes, conferences 4
  // and 5 are written with record = false; with fewer selection bytes than records, the later
  // conferences simply have no selection key.
  size_t count = std::max(records, selection.size());
  for (size_t k = 0; k < count; ++k) {
    out += "[[conference]]\nnumber = " + std::to_string(k + 1) + "\n";
    if (k < selection.size()) {
      out += "selection = " + TomlString(std::string_view(selection).substr(k, 1));
      out += selection[k] == static_cast<char>(kSelectedMark) ? "   # selected\n" : "   # not selected\n";
    }
    if (k < records) {
      WriteFields(out, std::string_view(names).substr(k * kConferenceRecordLength, kConferenceRecordLength),
                  kConferenceFields, std::size(kConferenceFields));
    } else {
      out += "record = false   # beyond the end of CNAMES.DRK\n";
    }
    out += "\n";
  }
}

void WriteTables(std::string& out, const BoardFiles& board) {
  for (const TableFile& table : board.Tables) {
    out += "[[table]]\npath = " + TomlString(table.Path) + "\n";
    size_t records = table.Bytes.size() / kDirectoryRecordLength;
    size_t partial = table.Bytes.size() % kDirectoryRecordLength;
    // This key must come before the first [[table.directory]], because in TOML a key belongs to
    // the header above it and would otherwise land in a directory.
    if (partial != 0) {
      out += "trailing = \"" + HexDigits(std::string_view(table.Bytes).substr(table.Bytes.size() - partial)) +
             "\"   # a partial record at the end\n";
    }
    out += "\n";
    for (size_t j = 0; j < records; ++j) {
      out += "[[table.directory]]   # directory " + std::to_string(j + 1) + "\n";
      WriteFields(out, std::string_view(table.Bytes).substr(j * kDirectoryRecordLength, kDirectoryRecordLength),
                  kDirectoryFields, std::size(kDirectoryFields));
      out += "\n";
    }
  }
}

}  // namespace

std::string DumpBoard(const BoardFiles& board) {
  std::string out =
      "# Board description written by dorik-board dump; dorik-board build writes\n"
      "# the same DORIK.CNF, CNAMES.DRK, CONF.DRK and directory tables from it.\n"
      "# Texts are code page 437, shown without their trailing blanks. bytes_* keys\n"
      "# hold bytes the run never reads, as hexadecimal digits (zero when left out).\n"
      "\n";
  WriteFilesTable(out, board);
  WriteSettings(out, board.SettingsFile);
  WriteConferences(out, board);
  WriteTables(out, board);
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}
