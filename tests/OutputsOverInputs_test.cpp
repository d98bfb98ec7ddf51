// Every output of a run pointed at every file the run reads: the run is
// refused before it writes anything (status 2 when an option or the
// settings file names the output, the fatal report when a table does), its
// message names both files, and no file of the board changes; dorik-board
// check reports each as an error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/BoardBuilder.h"
#include "tests/TestSupport.h"

#ifndef DORIK_BINARY
#define DORIK_BINARY "dorik"
#endif

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

ProgramResult RunIn(const std::string& program, const std::string& folder, const std::vector<std::string>& arguments) {
  ProgramCall call;
  call.Program = program;
  call.Arguments = arguments;
  call.Folder = folder;
  for (char letter = 'A'; letter <= 'Z'; ++letter) call.Environment.push_back(std::string("DORIK_DRIVE_") + letter);
  return RunProgram(call);
}

// Every file below `folder` but the lock, with its bytes, time and inode.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string path = entry.path().string();
    if (entry.path().filename() == ".dorik.lock") continue;
    struct stat info;
    lstat(path.c_str(), &info);
    std::string state = entry.is_directory() ? "folder" : ReadFile(path);
    files[path.substr(folder.size())] =
        state + "|" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "|" +
        std::to_string(info.st_ino);
  }
  return files;
}

// What the outputs are set to.
struct Outputs {
  std::string ConferenceList = "MAIN.TXT";
  std::string SummaryList = "SUMMARY.TXT";
  std::string NewFilesList = "NEWFILES.TXT";
  std::string SettingsFile;                  // -c; empty: dorik.toml
  std::string WebFolder;                     // [web] folder; empty: no site
  std::vector<std::string> Extra;            // more arguments (--web)
  std::string Listing = "DIR1";              // the listing of directory 1
  std::string Table = "MAIN.DIR";            // the Main Board's directory table
};

// A board whose every output is on: lists, master list, title, header
// texts, the new-files list (dorik.toml), Recent Uploads; a listing in a
// subfolder AREA.
void WriteBoardFiles(const std::string& folder, const Outputs& outputs) {
  BoardSettings settings;
  settings.PrivateUploadsEnabled = 'N';
  settings.TitleFileEnabled = 'Y';
  settings.SummaryListPath = outputs.SummaryList;
  WriteBoard(folder, settings, {{"Main Board", "RECENT", "", outputs.ConferenceList, outputs.Table}});
  WriteFile(folder + "/" + outputs.Table, EncodeDirectories({{outputs.Listing, "Here"}, {"AREA\\DIR2", "There"}}));
  const std::string entry = Field("GAME.ZIP", 13) + "    1234  01-15-95  A game";
  for (const std::string& name : {outputs.Listing, std::string("AREA/DIR2"), std::string("RECENT")})
    WriteFile(folder + "/" + name, CrLf({entry}));
  for (const char* name : {"ALLFILES.DRK", "NEWFILES.DRK", "DIRHEAD", "TITLE", "01"})
    WriteFile(folder + "/" + name, CrLf({std::string("  The header text ") + name}));
  std::string toml = "[new_files]\ndays = 7\npath = '" + outputs.NewFilesList + "'\n";
  if (!outputs.WebFolder.empty()) toml += "[web]\nfolder = '" + outputs.WebFolder + "'\n";
  WriteFile(folder + "/dorik.toml", toml);
}

// The inputs a case points an output at: the DOS name as the output takes
// it, and the host file it is.
struct Input {
  const char* Name;
  const char* HostFile;
};
const Input kInputs[] = {
    {"DORIK.CNF", "DORIK.CNF"},    {"cnames.drk", "CNAMES.DRK"}, {"CONF.DRK", "CONF.DRK"},
    {"MAIN.DIR", "MAIN.DIR"},      {"DIR1", "DIR1"},             {"AREA\\DIR2", "AREA/DIR2"},
    {"RECENT", "RECENT"},          {"ALLFILES.DRK", "ALLFILES.DRK"}, {"NEWFILES.DRK", "NEWFILES.DRK"},
    {"DIRHEAD", "DIRHEAD"},        {"TITLE", "TITLE"},           {"01", "01"},
    {"dorik.toml", "dorik.toml"},
};

enum class Kind { ConferenceList, SummaryList, NewFilesList, SiteFolder };

struct Case {
  std::string Shown;
  Outputs Set;
  int Status;           // 1: the fatal report; 2: refused as an option or setting
  std::string Message;  // in standard error
  std::string Input;    // the host file named in it, relative to the board
};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Input& input : kInputs) {
    for (Kind kind : {Kind::ConferenceList, Kind::SummaryList, Kind::NewFilesList, Kind::SiteFolder}) {
      Case c;
      c.Input = input.HostFile;
      switch (kind) {
        case Kind::ConferenceList:
          c.Shown = std::string("conference list = ") + input.Name;
          c.Set.ConferenceList = input.Name;
          c.Status = 1;
          c.Message = "dorik: cannot create the conference list of conference 1 ";
          break;
        case Kind::SummaryList:
          c.Shown = std::string("summary list = ") + input.Name;
          c.Set.SummaryList = input.Name;
          c.Status = 1;
          c.Message = "dorik: cannot create the summary list ";
          break;
        case Kind::NewFilesList:
          c.Shown = std::string("new_files.path = ") + input.Name;
          c.Set.NewFilesList = input.Name;
          c.Status = 2;
          c.Message = "dorik: the new-files list ";
          break;
        case Kind::SiteFolder:
          c.Shown = std::string("web.folder = ") + input.HostFile;
          c.Set.WebFolder = input.HostFile;
          c.Status = 2;
          c.Message = "dorik: the web site's folder ";
          break;
      }
      // A table's path naming the settings file is refused as a setting.
      if (c.Input == "dorik.toml" && c.Status == 1) {
        c.Status = 2;
        c.Message = kind == Kind::ConferenceList ? "dorik: the conference list of conference 1 dorik.toml"
                                                 : "dorik: the summary list dorik.toml";
      }
      cases.push_back(c);
    }
  }
  // The master list's fixed name, named by the tables and by -c.
  Case listing{"a listing named ALLFILES.TXT", {}, 1, "dorik: cannot create the master list ALLFILES.TXT", "ALLFILES.TXT"};
  listing.Set.Listing = "ALLFILES.TXT";
  Case table{"a directory table named ALLFILES.TXT", {}, 1, "dorik: cannot create the master list ALLFILES.TXT",
             "ALLFILES.TXT"};
  table.Set.Table = "ALLFILES.TXT";
  Case settingsFile{"-c ALLFILES.TXT", {}, 2, "dorik: the master list ALLFILES.TXT", "ALLFILES.TXT"};
  settingsFile.Set.SettingsFile = "ALLFILES.TXT";
  // A folder that holds inputs, and a file reached through a link.
  Case board{"--web . (the board's own folder)", {}, 2, "dorik: the web site's folder . holds ", "DORIK.CNF"};
  board.Set.Extra = {"--web", "."};
  Case area{"web.folder = AREA (a listing's folder)", {}, 2, "dorik: the web site's folder ", "AREA/DIR2"};
  area.Set.WebFolder = "AREA";
  Case hardLink{"conference list = a second name of CNAMES.DRK", {}, 1,
                "dorik: cannot create the conference list of conference 1 TWIN.LST", "CNAMES.DRK"};
  hardLink.Set.ConferenceList = "TWIN.LST";
  Case symlink{"new_files.path = a link to DORIK.CNF", {}, 2, "dorik: the new-files list LINK.TXT", "DORIK.CNF"};
  symlink.Set.NewFilesList = "LINK.TXT";
  for (const Case& c : {listing, table, settingsFile, board, area, hardLink, symlink}) cases.push_back(c);
  return cases;
}

TEST(OutputsOverInputsTest, EveryOutputPointedAtEveryInputIsRefusedAndNothingChanges) {
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(c.Shown);
    TempFolder board;
    WriteBoardFiles(board.Path, c.Set);
    if (c.Set.SettingsFile == "ALLFILES.TXT") std::filesystem::rename(board.File("dorik.toml"), board.File("ALLFILES.TXT"));
    if (c.Set.ConferenceList == "TWIN.LST") {
      ASSERT_EQ(link(board.File("CNAMES.DRK").c_str(), board.File("TWIN.LST").c_str()), 0);
    }
    if (c.Set.NewFilesList == "LINK.TXT") {
      ASSERT_EQ(symlink("DORIK.CNF", board.File("LINK.TXT").c_str()), 0);
    }
    std::vector<std::string> arguments = c.Set.Extra;
    if (!c.Set.SettingsFile.empty()) arguments.insert(arguments.begin(), {"-c", c.Set.SettingsFile});
    auto before = Snapshot(board.Path);
    ProgramResult result = RunIn(DORIK_BINARY, board.Path, arguments);
    EXPECT_EQ(result.ExitStatus, c.Status) << result.Errors;
    EXPECT_TRUE(Contains(result.Errors, c.Message)) << result.Errors;
    EXPECT_TRUE(Contains(result.Errors, board.File(c.Input) + "), which the run reads")) << result.Errors;
    if (c.Status == 1) {
      EXPECT_TRUE(Contains(result.Output, "Path/File access error in module DORIK30")) << result.Output;
    } else {
      EXPECT_TRUE(Contains(result.Errors, "the run did not start (nothing was changed)")) << result.Errors;
    }
    EXPECT_EQ(Snapshot(board.Path), before) << "a file of the board changed";

#ifdef DORIK_BOARD_BINARY
    // The board check finds it too (what the tables and the settings file
    // name: --web is the run's alone).
    if (!c.Set.Extra.empty()) continue;
    std::vector<std::string> check = {"check"};
    if (!c.Set.SettingsFile.empty()) check = {"-c", board.File(c.Set.SettingsFile), "check"};
    ProgramResult checked = RunIn(DORIK_BOARD_BINARY, board.Path, check);
    EXPECT_EQ(checked.ExitStatus, 1) << checked.Output << checked.Errors;
    EXPECT_TRUE(Contains(checked.Output, ": error: ")) << checked.Output;
    EXPECT_EQ(Snapshot(board.Path), before) << "the check changed a file";
#endif
  }
}

// The same board with outputs apart from its inputs runs, and so does one
// whose new-files list is an output of its own.
TEST(OutputsOverInputsTest, OutputsApartFromTheInputsRun) {
  TempFolder board;
  WriteBoardFiles(board.Path, Outputs{});
  std::filesystem::create_directories(board.File("site"));
  ProgramResult result = RunIn(DORIK_BINARY, board.Path, {"--web", "site"});
  EXPECT_EQ(result.ExitStatus, 0) << result.Errors;
  EXPECT_EQ(result.Errors, "");
  for (const char* name : {"MAIN.TXT", "SUMMARY.TXT", "ALLFILES.TXT", "NEWFILES.TXT", "DIR1.BAK", "site/index.html"})
    EXPECT_TRUE(HostFileExists(board.File(name))) << name;
  // A second run finds the lists it wrote, which are no inputs.
  EXPECT_EQ(RunIn(DORIK_BINARY, board.Path, {"--web", "site"}).ExitStatus, 0);
}

}  // namespace
