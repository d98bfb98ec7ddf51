// The settings file reader against files no operator means as settings: a
// FIFO, a device, a folder, a huge file, text nested past what the parser
// may descend, NUL characters in paths and counts that are not plain
// decimal. Each is refused with a message and nothing of it is used.
#include "cli/HostSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

std::string Repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Reading `path`: the outcome, the messages, and that a refused file leaves
// the settings as they were.
struct Reading {
  bool Read = false;
  std::string Errors;
  HostSettings Settings;
};

Reading ReadSettingsFile(const std::string& path) {
  Reading reading;
  reading.Settings.NewFilesDays = 99;  // a refused file must not touch it
  std::vector<std::string> errors;
  reading.Read = ReadHostSettings(path, true, reading.Settings, errors);
  reading.Errors = Joined(errors);
  return reading;
}

// Files that are no settings file: refused at once (a FIFO without a
// writer would block an open or a read forever; /dev/zero never ends).
TEST(HostSettingsTest, OnlyAPlainFileOfAtMostOneMebibyteIsRead) {
  TempFolder folder;
  ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
  WriteFile(folder.File("big.toml"), "# " + std::string(1024 * 1024, 'x') + "\n");
  WriteFile(folder.File("edge.toml"), "[new_files]\ndays = 5\n" + std::string(1024 * 1024 - 21, '#'));
  struct Case {
    std::string Path;
    std::string Message;  // empty: read
  };
  const Case cases[] = {
      {folder.File("fifo"), "cannot read the settings file: not a plain file"},
      {"/dev/zero", "cannot read the settings file: not a plain file"},
      {"/dev/null", "cannot read the settings file: not a plain file"},
      {folder.Path, "cannot read the settings file: Is a directory"},
      {folder.File("big.toml"), "cannot read the settings file: larger than 1048576 bytes"},
      {folder.File("edge.toml"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    Reading reading = ReadSettingsFile(c.Path);
    if (c.Message.empty()) {
      EXPECT_TRUE(reading.Read) << reading.Errors;
      EXPECT_EQ(reading.Settings.NewFilesDays, 5);
      continue;
    }
    EXPECT_FALSE(reading.Read);
    EXPECT_TRUE(Contains(reading.Errors, c.Path + ": " + c.Message)) << reading.Errors;
    EXPECT_EQ(reading.Settings.NewFilesDays, 99);
  }
}

// Texts refused before or after parsing, and near misses that are read.
TEST(HostSettingsTest, DeepNestingNulCharactersAndCountsThatAreNotPlainDecimal) {
  TempFolder folder;
  const std::string deep = "nested 50000 levels deep (tables, arrays or parts of a key); at most 64 are read";
  struct Case {
    std::string Text;
    std::string Message;  // empty: read without a fault
  };
  const std::vector<Case> cases = {
      // A dotted key of 50,000 parts once overflowed the parser's stack.
      {"a" + Repeated(".a", 49999) + " = 1\n", deep},
      // 65 levels, each way of nesting; and 64, which are parsed (and meet
      // an unknown key).
      {Repeated("a.", 64) + "a = 1\n", "nested 65 levels deep"},
      {Repeated("a.", 63) + "a = 1\n", "a: unknown key"},
      {"[web]\n" + Repeated("a.", 63) + "a = 1\n", "nested 65 levels deep"},
      {"x = " + Repeated("[", 64) + Repeated("]", 64) + "\n", "nested 65 levels deep"},
      {"x = " + Repeated("[", 63) + Repeated("]", 63) + "\n", "x: unknown key"},
      {"x = [\n" + Repeated("[\n", 63) + Repeated("]\n", 64), "nested 65 levels deep"},
      {"x = " + Repeated("{a = ", 64) + "1" + Repeated("}", 64) + "\n", "nested 65 levels deep"},
      {"[" + Repeated("a.", 64) + "a]\n", "nested 65 levels deep"},
      {"[[" + Repeated("a.", 63) + "a]]\n", "nested 65 levels deep"},
      {Repeated("\"a\".", 64) + "\"a\" = 1\n", "nested 65 levels deep"},
      // Dots and brackets inside strings and comments are no nesting.
      {"# " + Repeated("[a.", 100) + "\n[web]\nfolder = '" + Repeated("[.{", 100) + "'\n", ""},
      {"[web]\nfolder = \"\"\"" + Repeated("a.[", 100) + "\\\"\"\"\"\n", ""},
      {"[web]\nfolder = '''" + Repeated("b.{", 100) + "\n" + Repeated(".", 100) + "'''\n", ""},
      // A NUL in a path: the host would take only the part before it.
      {"[drives]\nC = \"/tmp\\u0000/x\"\n", "drives.C: must not hold a NUL character"},
      {"[web]\nfolder = \"site\\u0000\"\n", "web.folder: must not hold a NUL character"},
      {"[new_files]\ndays = 1\npath = \"NEW\\u0000.TXT\"\n", "new_files.path: must not hold a NUL character"},
      // Days in plain decimal digits only.
      {"[new_files]\ndays = 0x10\n", "new_files.days: must be a whole number of days"},
      {"[new_files]\ndays = 0o17\n", "new_files.days: must be a whole number of days"},
      {"[new_files]\ndays = 0b11\n", "new_files.days: must be a whole number of days"},
      {"[new_files]\ndays = +7\n", "new_files.days: must be a whole number of days"},
      {"[new_files]\ndays = 1_0\n", "new_files.days: must be a whole number of days"},
      {"[new_files]\ndays = 7.0\n", "new_files.days: must be a whole number of days"},
      {"[new_files]\ndays = 7\n", ""},
      {"[new_files]\ndays =   12   # a comment\n", ""},
      {"new_files.days = 3\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 120));
    WriteFile(folder.File("dorik.toml"), c.Text);
    Reading reading = ReadSettingsFile(folder.File("dorik.toml"));
    if (c.Message.empty()) {
      EXPECT_TRUE(reading.Read) << reading.Errors;
      continue;
    }
    EXPECT_FALSE(reading.Read);
    EXPECT_TRUE(Contains(reading.Errors, c.Message)) << reading.Errors;
    EXPECT_EQ(reading.Settings.NewFilesDays, 99);
  }
}

}  // namespace
