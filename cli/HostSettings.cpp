#include "cli/HostSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <toml++/toml.h>

#include "platform/DosPath.h"

namespace {

// A settings file is a few lines; anything larger is no settings file.
constexpr off_t kMaxSettingsBytes = 1 << 20;

// The parser descends once per level of nesting (tables in tables, arrays in
// arrays, the parts of a dotted key); deeper text is refused before it is
// parsed, so that no file can exhaust the stack.
constexpr int kMaxSettingsDepth = 64;

std::string Place(const std::string& file, const toml::source_region& region, const std::string& key) {
  std::string place = file;
  if (region.begin.line > 0) place += ":" + std::to_string(region.begin.line);
  return place + ": " + key;
}

std::string FolderOf(const std::string& file) {
  std::error_code ignored;
  std::string absolute = std::filesystem::absolute(file, ignored).string();
  size_t slash = absolute.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : absolute.substr(0, slash);
}

// A folder named in the file: a relative one is taken from the file's folder.
std::string FolderFromFile(const std::string& file, const std::string& folder) {
  if (folder.empty() || folder[0] == '/') return folder;
  std::string base = FolderOf(file);
  if (base.empty()) return folder;
  return base == "/" ? "/" + folder : base + "/" + folder;
}

// The value of `node` as a non-empty string, or an error.
bool StringValue(const toml::node& node, const std::string& place, std::string& value,
                 std::vector<std::string>& errors) {
  const toml::value<std::string>* text = node.as_string();
  if (text == nullptr) {
    errors.push_back(place + ": must be a string");
    return false;
  }
  value = text->get();
  if (value.empty()) {
    errors.push_back(place + ": must not be empty");
    return false;
  }
  // The host takes a name only up to a NUL: the rest would be dropped.
  if (value.find('\0') != std::string::npos) {
    errors.push_back(place + ": must not hold a NUL character (\\u0000)");
    return false;
  }
  return true;
}

// The text of a value as the file writes it, when it stands on one line.
std::string SourceText(const std::string& text, const toml::source_region& region) {
  if (region.begin.line == 0 || region.begin.line != region.end.line || region.end.column <= region.begin.column)
    return "";
  size_t at = 0;
  for (toml::source_index line = 1; line < region.begin.line && at != std::string::npos; ++line) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "";
  at += region.begin.column - 1;
  if (at > text.size()) return "";
  return text.substr(at, region.end.column - region.begin.column);
}

// A count is written in plain decimal digits: no sign, no base prefix, no
// digit separator, no exponent.
bool IsPlainDecimal(std::string_view written) {
  if (written.empty()) return false;
  for (char c : written) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void ReadDrives(const std::string& file, const toml::table& drives, HostSettings& settings,
                std::vector<std::string>& errors) {
  for (const auto& [key, node] : drives) {
    std::string name(key.str());
    std::string place = Place(file, node.source(), "drives." + name);
    char letter = name.size() == 1 ? name[0] : '\0';
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') {
      errors.push_back(place + ": unknown key (a drive is one letter, A to Z)");
      continue;
    }
    int drive = letter - 'A';
    if (!settings.DriveSources[drive].empty()) {
      errors.push_back(place + ": drive " + letter + " is given twice");
      continue;
    }
    std::string folder;
    if (!StringValue(node, place, folder, errors)) continue;
    settings.DriveFolders[drive] = FolderFromFile(file, folder);
    settings.DriveSources[drive] = place;
  }
}

void ReadNewFiles(const std::string& file, const std::string& text, const toml::table& table,
                  HostSettings& settings, std::vector<std::string>& errors) {
  bool daysGiven = false;
  for (const auto& [key, node] : table) {
    std::string name(key.str());
    std::string place = Place(file, node.source(), "new_files." + name);
    if (name == "days") {
      const toml::value<int64_t>* days = node.as_integer();
      if (days == nullptr || days->get() < 0 || days->get() > kMaxNewFilesDays ||
          !IsPlainDecimal(SourceText(text, node.source()))) {
        errors.push_back(place + ": must be a whole number of days from 0 to " + std::to_string(kMaxNewFilesDays) +
                          ", in decimal digits");
        continue;
      }
      settings.NewFilesDays = static_cast<int>(days->get());
      daysGiven = true;
    } else if (name == "path") {
      std::string path;
      if (!StringValue(node, place, path, errors)) continue;
      if (CheckDosName(path) != 0) {
        errors.push_back(place + ": '" + path + "' is no valid DOS name");
        continue;
      }
      settings.NewFilesPath = path;
    } else {
      errors.push_back(place + ": unknown key (days or path)");
    }
  }
  if (!daysGiven && table.contains("path"))
    errors.push_back(Place(file, table.source(), "new_files") + ": path is given without days");
}

void ReadWeb(const std::string& file, const toml::table& table, HostSettings& settings,
             std::vector<std::string>& errors) {
  for (const auto& [key, node] : table) {
    std::string name(key.str());
    std::string place = Place(file, node.source(), "web." + name);
    if (name == "files" && node.is_table()) {
      // Download links: a DOS folder or a listing, and the URL its files are under.
      for (const auto& [where, prefix] : *node.as_table()) {
        WebFileLink link{std::string(where.str()), ""};
        if (StringValue(prefix, Place(file, prefix.source(), "web.files." + link.Place), link.Prefix, errors)) {
          settings.WebFileLinks.push_back(link);
        }
      }
      continue;
    }
    if (name != "folder") {
      errors.push_back(place + ": unknown key (folder or files)");
      continue;
    }
    std::string folder;
    if (StringValue(node, place, folder, errors)) settings.WebFolder = FolderFromFile(file, folder);
  }
}

enum class SettingsText { Read, Absent, Failed };

// Reads the settings file whole. Only a plain file of at most
// kMaxSettingsBytes is read: a FIFO, a device or a folder is refused at
// once (it is opened without waiting for a writer, and never read).
SettingsText ReadSettingsText(const std::string& path, bool required, std::string& text,
                              std::vector<std::string>& errors) {
  const std::string failure = path + ": cannot read the settings file: ";
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT && !required) return SettingsText::Absent;
    errors.push_back(failure + std::strerror(errno));
    return SettingsText::Failed;
  }
  struct stat info;
  std::string fault;
  if (fstat(fd, &info) != 0)
    fault = std::strerror(errno);
  else if (S_ISDIR(info.st_mode))
    fault = std::strerror(EISDIR);
  else if (!S_ISREG(info.st_mode))
    fault = "not a plain file";
  else if (info.st_size > kMaxSettingsBytes)
    fault = "larger than " + std::to_string(kMaxSettingsBytes) + " bytes";
  // A file that grows while it is read is cut off one byte past the limit,
  // and so refused as well.
  for (char buffer[65536]; fault.empty();) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fault = std::strerror(errno);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > static_cast<size_t>(kMaxSettingsBytes))
      fault = "larger than " + std::to_string(kMaxSettingsBytes) + " bytes";
  }
  close(fd);
  if (fault.empty()) return SettingsText::Read;
  errors.push_back(failure + fault);
  return SettingsText::Failed;
}

// How deeply the text nests, counted over the raw text so that no parser
// descends first: a key is one level below the table its header names (a
// header "[a.b]" names a table two levels deep), each part of a dotted key
// one more ("x.y.z = 1" is three levels), and each bracket or brace of a
// value one more. Strings and comments do not count. A number's decimal
// point counts as a part, which only ever makes the figure larger.
int SettingsDepth(std::string_view text) {
  int table = 0;       // the depth of the table the last header named
  int brackets = 0;    // open brackets and braces
  int dots = 0;        // parts of the key (or value) being written, less one
  bool header = false;
  bool lineStart = true;
  int deepest = 0;
  size_t at = 0;
  auto skipString = [&](char quote) {
    bool multiLine = text.compare(at, 3, std::string(3, quote)) == 0;
    at += multiLine ? 3 : 1;
    while (at < text.size()) {
      char c = text[at];
      if (quote == '"' && c == '\\') {
        at += 2;
        continue;
      }
      if (!multiLine && c == '\n') return;  // an unclosed string: the parser reports it
      if (c == quote && (!multiLine || text.compare(at, 3, std::string(3, quote)) == 0)) {
        at += multiLine ? 3 : 1;
        // A closing run of up to two more quotes belongs to the string.
        while (multiLine && at < text.size() && text[at] == quote) ++at;
        return;
      }
      ++at;
    }
  };
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c == '\n') {
      dots = 0;
      lineStart = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#') {
      while (at + 1 < text.size() && text[at + 1] != '\n') ++at;
      continue;
    }
    if (lineStart && brackets == 0 && c == '[') header = true;
    lineStart = false;
    if (c == '"' || c == '\'') {
      skipString(c);
      --at;
      continue;
    }
    if (c == '[' || c == '{') ++brackets;
    if ((c == ']' || c == '}') && brackets > 0) --brackets;
    if (c == '.') ++dots;
    if (c == '=' || c == ',') dots = 0;
    int depth = header ? brackets + dots : table + 1 + dots + brackets;
    if (depth > deepest) deepest = depth;
    if (header && brackets == 0) {
      table = dots + 1;
      header = false;
      dots = 0;
    }
  }
  return deepest;
}

}  // namespace

bool ReadHostSettings(const std::string& path, bool required, HostSettings& settings,
                      std::vector<std::string>& errors) {
  size_t before = errors.size();
  std::string text;
  SettingsText got = ReadSettingsText(path, required, text, errors);
  if (got == SettingsText::Absent) return true;
  if (got == SettingsText::Failed) return false;
  int depth = SettingsDepth(text);
  if (depth > kMaxSettingsDepth) {
    errors.push_back(path + ": nested " + std::to_string(depth) + " levels deep (tables, arrays or parts of a key); at most " +
                     std::to_string(kMaxSettingsDepth) + " are read");
    return false;
  }

  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& failure) {
    errors.push_back(path + ":" + std::to_string(failure.source().begin.line) + ": " +
                     std::string(failure.description()));
    return false;
  }

  HostSettings read;
  read.File = path;
  for (const auto& [key, node] : root) {
    std::string name(key.str());
    const toml::table* table = node.as_table();
    if (name != "drives" && name != "new_files" && name != "web") {
      errors.push_back(Place(path, node.source(), name) + ": unknown key (drives, new_files or web)");
      continue;
    }
    if (table == nullptr) {
      errors.push_back(Place(path, node.source(), name) + ": must be a table ([" + name + "])");
      continue;
    }
    if (name == "drives") ReadDrives(path, *table, read, errors);
    if (name == "new_files") ReadNewFiles(path, text, *table, read, errors);
    if (name == "web") ReadWeb(path, *table, read, errors);
  }
  if (errors.size() != before) return false;
  settings = read;
  return true;
}

void ApplyDriveEnvironment(HostSettings& settings) {
  for (int drive = 0; drive < kDriveLetterCount; ++drive) {
    std::string variable = std::string("DORIK_DRIVE_") + static_cast<char>('A' + drive);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) continue;
    settings.DriveFolders[drive] = value;
    settings.DriveSources[drive] = variable;
  }
}

void CheckDriveFolders(const HostSettings& settings, std::vector<std::string>& errors) {
  for (int drive = 0; drive < kDriveLetterCount; ++drive) {
    const std::string& folder = settings.DriveFolders[drive];
    if (folder.empty()) continue;
    struct stat info;
    std::string reason;
    if (stat(folder.c_str(), &info) != 0)
      reason = std::strerror(errno);
    else if (!S_ISDIR(info.st_mode))
      reason = std::strerror(ENOTDIR);
    if (reason.empty()) continue;
    std::string source = settings.DriveSources[drive];
    if (source.rfind("DORIK_DRIVE_", 0) == 0) source = "environment " + source;
    errors.push_back(source + ": " + folder + ": " + reason + " (the host folder of drive " +
                     static_cast<char>('A' + drive) + ":)");
  }
}
