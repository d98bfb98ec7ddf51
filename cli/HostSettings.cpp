#include "cli/HostSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "platform/DosPath.h"

namespace {

constexpr int kMaxNewFilesDays = 36500;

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

void ReadNewFiles(const std::string& file, const toml::table& table, HostSettings& settings,
                  std::vector<std::string>& errors) {
  bool daysGiven = false;
  for (const auto& [key, node] : table) {
    std::string name(key.str());
    std::string place = Place(file, node.source(), "new_files." + name);
    if (name == "days") {
      const toml::value<int64_t>* days = node.as_integer();
      if (days == nullptr || days->get() < 0 || days->get() > kMaxNewFilesDays) {
        errors.push_back(place + ": must be a whole number of days from 0 to " + std::to_string(kMaxNewFilesDays));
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
    if (name != "folder") {
      errors.push_back(place + ": unknown key (folder)");
      continue;
    }
    std::string folder;
    if (StringValue(node, place, folder, errors)) settings.WebFolder = FolderFromFile(file, folder);
  }
}

}  // namespace

bool ReadHostSettings(const std::string& path, bool required, HostSettings& settings,
                      std::vector<std::string>& errors) {
  size_t before = errors.size();
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT && !required) return true;
    errors.push_back(path + ": cannot read the settings file: " + std::strerror(errno));
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    errors.push_back(path + ": cannot read the settings file: " + std::strerror(EISDIR));
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors.push_back(path + ": cannot read the settings file: " + std::strerror(errno));
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();

  toml::table root;
  try {
    root = toml::parse(text.str(), path);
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
    if (name == "new_files") ReadNewFiles(path, *table, read, errors);
    if (name == "web") ReadWeb(path, *table, read, errors);
  }
  if (errors.size() != before) return false;
  settings = read;
  return true;
}

void ApplyDriveEnvironment(HostSettings& settings) {
  for (int drive = 0; drive < kHostDriveCount; ++drive) {
    std::string variable = std::string("DORIK_DRIVE_") + static_cast<char>('A' + drive);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) continue;
    settings.DriveFolders[drive] = value;
    settings.DriveSources[drive] = variable;
  }
}

void CheckDriveFolders(const HostSettings& settings, std::vector<std::string>& errors) {
  for (int drive = 0; drive < kHostDriveCount; ++drive) {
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
