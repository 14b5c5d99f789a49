/*
 * Turns command lines into a window mode and that mode into a start URL, so one table checks both
 * steps. A second test checks the label, title and size of the window built for a mode. An empty
 * mode stands for a start without a mode flag and leads to the plain page.
 */
#include <gtest/gtest.h>

#include "shell/lib/window_modes.hpp"

using shell::WindowMode;

namespace {

// The first mode flag decides and later ones are ignored. A flag is not taken as the value of the
// one before it, so "-w --study D:\x" is a workspace with no root. Values are trimmed, and a blank
// one counts as missing. The URL encodes them byte by byte: é is two bytes in UTF-8 and becomes
// %C3%A9.
TEST(WindowModes, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    WindowMode mode;
    const char* url;
  } cases[] = {
      {{"tessellon"}, {}, "index.html"},
      {{"tessellon", "--workspace=C:\\proj"}, {WindowMode::Workspace, "C:\\proj"}, "index.html?mode=workspace&root=C%3A%5Cproj"},
      {{"tessellon", "-w"}, {WindowMode::Workspace, std::nullopt}, "index.html?mode=workspace"},
      {{"tessellon", "-w", "--study", "D:\\x"}, {WindowMode::Workspace, std::nullopt}, "index.html?mode=workspace"},
      {{"tessellon", "--study", "D:\\notes\\a.tesdoc", "--workspace", "C:\\proj"},
       {WindowMode::Study, "D:\\notes\\a.tesdoc"},
       "index.html?mode=study&doc=D%3A%5Cnotes%5Ca.tesdoc"},
      {{"tessellon", "--workspace=   "}, {WindowMode::Workspace, std::nullopt}, "index.html?mode=workspace"},
      {{"tessellon", "--Workspace=C:\\x"}, {}, "index.html"},
      {{"tessellon", "/w", "C:\\x"}, {}, "index.html"},
      {{"tessellon", "C:\\x"}, {}, "index.html"},
      {{"tessellon", "-s", "  /home/a b/notes.tesdoc  "}, {WindowMode::Study, "/home/a b/notes.tesdoc"},
       "index.html?mode=study&doc=%2Fhome%2Fa%20b%2Fnotes.tesdoc"},
      {{"tessellon", "--study=/tmp/é"}, {WindowMode::Study, "/tmp/é"}, "index.html?mode=study&doc=%2Ftmp%2F%C3%A9"},
      {{"tessellon", "--automation", "--workspace", "/srv/x"}, {WindowMode::Workspace, "/srv/x"},
       "index.html?mode=workspace&root=%2Fsrv%2Fx"},
      {{"tessellon", "--study", "  "}, {WindowMode::Study, std::nullopt}, "index.html?mode=study"},
  };
  for (const auto& c : cases) {
    auto mode = shell::parse_window_mode_args(c.args);
    EXPECT_EQ(mode, c.mode) << c.args.back();
    EXPECT_EQ(shell::window_start_url(mode), c.url) << c.args.back();
  }
}

TEST(WindowModes, ModeWindows) {
  auto w = shell::mode_window({WindowMode::Workspace, "/p"});
  EXPECT_EQ(w.label, "tessellon-workspace");
  EXPECT_EQ(w.title, "Tessellon Workspace");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280.0, 860.0));
  // The minimum sizes are optional, so they must be set for this line to read them.
  EXPECT_EQ(std::make_pair(*w.min_width, *w.min_height), std::make_pair(560.0, 480.0));
  auto s = shell::mode_window({WindowMode::Study, std::nullopt});
  EXPECT_EQ(s.label, "tessellon-study");
  EXPECT_EQ(s.url, "index.html?mode=study");
  EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(1020.0, 900.0));
  // Every window has the page's own title bar and no system frame.
  for (const auto& made : {w, s, shell::learning_window()}) EXPECT_FALSE(made.decorations) << made.label;
}

}  // namespace
