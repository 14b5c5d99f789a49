// Folder access confined to the open folder, with real links, FIFOs and a tree that changes
// while it is read; listing order and the file text limit.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "workspace/confinement.hpp"
#include "workspace/workspace_exec.hpp"
#include "workspace/workspace_picker.hpp"
#include "workspace/devmode_fixture.hpp"

namespace {

using namespace devmode_test;
using nlohmann::json;
using S = std::string;
constexpr std::monostate kAbsent{};

std::string refusal(const std::variant<fs::path, std::string>& result) {
  auto* text = std::get_if<std::string>(&result);
  return text ? *text : "resolved to " + std::get<fs::path>(result).string();
}

// A project with an outside folder beside it and links from inside to it.
struct LinkedWorkspace : Workspace {
  test_support::TempDir outside_dir{"tessellon-outside"};
  fs::path outside = fs::canonical(outside_dir.path());
  LinkedWorkspace() {
    write_file(outside / "secret.txt", "outside text");
    write_file(project / "a.txt", "inside");
    fs::create_directories(project / "sub");
    fs::create_directory_symlink(outside, project / "out");
    arm();
  }
  host::CommandResult list(const std::string& path) {
    return call(workspace::list_workspace_dir_command, {{"path", path}});
  }
  host::CommandResult read(const std::string& path) { return workspace::read_workspace_file(*dev, *db, path); }
  host::CommandResult save(const std::string& path, const std::string& text) {
    return workspace::write_workspace_file(*dev, *db, path, text, true);
  }
};

TEST(Confinement, PathsAreConfinedLexicallyAndAfterLinks) {
  LinkedWorkspace w;
  const std::string outside_word = "` is outside the workspace folder.";
  struct Case {
    const char* path;
    std::string expected;  // "" when the path resolves
  } cases[] = {
      {"sub/../a.txt", ""},
      {"../x", "`../x" + outside_word},
      {"~/x", "`~/x" + outside_word},
      {"//x", "`//x" + outside_word},
      {"\\\\server\\share\\x", "`\\\\server\\share\\x" + outside_word},
      {"/etc/passwd", "`/etc/passwd" + outside_word},
      {"missing.txt", "`missing.txt` does not exist in the workspace."},
      {"out/secret.txt", "`out/secret.txt` resolves outside the workspace folder \xE2\x80\x94 it is a link that leads out."},
  };
  for (const auto& c : cases) {
    auto result = workspace::resolve_in_workspace(w.project, c.path);
    if (c.expected.empty()) {
      EXPECT_EQ(refusal(result), "resolved to " + (w.project / "a.txt").string()) << c.path;
    } else {
      EXPECT_EQ(refusal(result), c.expected) << c.path;
    }
  }
  EXPECT_EQ(refusal(workspace::resolve_new_in_workspace(w.project, "out/new.txt")),
            "`out/new.txt` resolves outside the workspace folder \xE2\x80\x94 its folder is a link that leads out.");
  EXPECT_EQ(refusal(workspace::resolve_new_in_workspace(w.project, "nofolder/new.txt")),
            "The folder for `nofolder/new.txt` does not exist in the workspace.");
}

TEST(Confinement, ContainmentIsCaseSensitiveAndByComponent) {
  struct Case {
    const char* root;
    const char* candidate;
    bool within;
  } cases[] = {
      {"/ws", "/ws", true},
      {"/ws", "/ws/src/a", true},
      {"/ws", "/WS/src", false},   // a case-variant sibling is another folder here
      {"/ws", "/wsx/a", false},    // a longer name is not a child
      {"/ws/src", "/ws", false},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::path_is_within(c.root, c.candidate), c.within) << c.candidate;
}

TEST(Confinement, ALinkOutIsRefusedForListingReadingAndSaving) {
  LinkedWorkspace w;
  const std::string leads_out = " resolves outside the workspace folder \xE2\x80\x94 it is a link that leads out.";
  EXPECT_EQ(w.list("out").error, "`out`" + leads_out);
  EXPECT_EQ(w.read("out/secret.txt").error, "`out/secret.txt`" + leads_out);
  EXPECT_EQ(w.save("out/new.txt", "x").error,
            "`out/new.txt` resolves outside the workspace folder \xE2\x80\x94 its folder is a link that leads out.");
  EXPECT_FALSE(fs::exists(w.outside / "new.txt"));
}

TEST(Confinement, ASaveNeverWritesThroughALinkOrIntoAFifo) {
  LinkedWorkspace w;
  fs::create_symlink(w.outside / "secret.txt", w.project / "notes.txt");
  ASSERT_EQ(::mkfifo((w.project / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(w.save("notes.txt", "overwritten").error, "`notes.txt` is not an ordinary file, so it was not saved.");
  EXPECT_EQ(read_file(w.outside / "secret.txt"), "outside text");
  // Refused at once: opening a FIFO for writing would otherwise wait for a reader.
  EXPECT_EQ(w.save("pipe", "x").error, "`pipe` is not an ordinary file, so it was not saved.");
  EXPECT_EQ(w.sql("SELECT count(*) FROM audit_log WHERE decision = 'saved';"), "0\n");
}

TEST(Confinement, AFifoIsNotTextAndIsRefusedAtOnce) {
  LinkedWorkspace w;
  ASSERT_EQ(::mkfifo((w.project / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(w.read("pipe").error, "`pipe` is not text, so there is nothing to show.");
  EXPECT_EQ(w.read("sub").error, "`sub` is a folder.");
}

TEST(Confinement, AnOpenFolderReplacedByALinkToTheTopIsRefused) {
  LinkedWorkspace w;
  fs::rename(w.project, w.project.string() + "-moved");
  fs::create_directory_symlink("/", w.project);
  for (const auto& result : {w.list(""), w.list("etc"), w.read("etc/hostname"), w.save("tmp/tessellon-link-probe.txt", "x")}) {
    EXPECT_FALSE(result.ok) << result.value.dump();
  }
  EXPECT_EQ(w.list("").error, "The workspace folder is no longer readable.");
  EXPECT_FALSE(fs::exists("/tmp/tessellon-link-probe.txt"));
  fs::remove(w.project);
  fs::rename(w.project.string() + "-moved", w.project);
}

TEST(Confinement, SwappingAFolderForALinkOutNeverReachesOutside) {
  LinkedWorkspace w;
  write_file(w.project / "sub/f.txt", "inside f");
  write_file(w.outside / "f.txt", "outside f");
  const fs::path sub = w.project / "sub", parked = w.project / "sub-parked", link = w.project / "sub-link";
  fs::create_directory_symlink(w.outside, link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Alternates sub between the real folder and a link to the outside folder.
    while (!stop) {
      ::rename(sub.c_str(), parked.c_str());
      ::rename(link.c_str(), sub.c_str());
      ::rename(sub.c_str(), link.c_str());
      ::rename(parked.c_str(), sub.c_str());
    }
  });
  int reads = 0;
  for (int i = 0; i < 3000; ++i) {
    auto read = w.read("sub/f.txt");
    if (read.ok) {
      ++reads;
      ASSERT_EQ(read.value["text"], "inside f");
    }
    (void)w.save("sub/g.txt", "saved");
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(read_file(w.outside / "f.txt"), "outside f");
  EXPECT_FALSE(fs::exists(w.outside / "g.txt"));
  RecordProperty("reads that succeeded", reads);
}

TEST(WorkspaceListing, FoldersFirstThenByLowerCasedNameWithSkippedFoldersMarked) {
  Workspace w;
  write_file(w.project / "B", "b");
  write_file(w.project / "a", "aa");
  write_file(w.project / "build", "");
  fs::create_directories(w.project / "Z");
  fs::create_directories(w.project / "y");
  fs::create_directories(w.project / "node_modules");
  write_file(w.project / "y/inner.txt", "i");
  w.ok(workspace::open_workspace_command, {{"root", w.project.string()}});
  auto list = w.ok(workspace::list_workspace_dir_command, {{"path", kAbsent}});
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"node_modules", "y", "Z", "a", "B", "build"}));
  EXPECT_EQ(list[0], json::parse(R"({"name":"node_modules","path":"node_modules","isDir":true,"size":0,"skipped":true})"));
  EXPECT_EQ(list[3], json::parse(R"({"name":"a","path":"a","isDir":false,"size":2,"skipped":false})"));
  EXPECT_EQ(list[5]["skipped"], false);  // a file named build is listed like any file
  auto inner = w.ok(workspace::list_workspace_dir_command, {{"path", S("y")}});
  EXPECT_EQ(inner[0]["path"], "y/inner.txt");
  EXPECT_EQ(w.last_row(), "workspace|list y|auto|read||" + w.project.string() + "\n");
  EXPECT_EQ(w.error(workspace::list_workspace_dir_command, {{"path", S("a")}}), "Not a directory");
}

TEST(WorkspaceFiles, TextIsCutByCharactersAboveTheLimitAndMustBeUtf8Throughout) {
  Workspace w;
  w.ok(workspace::open_workspace_command, {{"root", w.project.string()}});
  const std::string two_million(2000000, 'a');
  write_file(w.project / "exact.txt", two_million);
  write_file(w.project / "over.txt", std::string(1999999, 'a') + "\xC3\xA9" + "b");
  write_file(w.project / "late.txt", two_million + "ok\xFF");
  write_file(w.project / "nul.txt", std::string("a\0b", 3));

  auto exact = workspace::read_workspace_file(*w.dev, *w.db, "exact.txt");
  ASSERT_TRUE(exact.ok) << exact.error;
  EXPECT_EQ(exact.value["truncated"], false);
  EXPECT_EQ(exact.value["bytes"], 2000000);
  EXPECT_EQ(exact.value["text"].get<std::string>().size(), 2000000u);

  // 2,000,001 characters in 2,000,002 bytes: the first 2,000,000 characters end with é.
  auto over = workspace::read_workspace_file(*w.dev, *w.db, "over.txt");
  ASSERT_TRUE(over.ok) << over.error;
  EXPECT_EQ(over.value["truncated"], true);
  EXPECT_EQ(over.value["text"], std::string(1999999, 'a') + "\xC3\xA9");

  EXPECT_EQ(workspace::read_workspace_file(*w.dev, *w.db, "late.txt").error,
            "`late.txt` is not text, so there is nothing to show.");
  EXPECT_EQ(workspace::read_workspace_file(*w.dev, *w.db, "nul.txt").value["text"], std::string("a\0b", 3));
  EXPECT_EQ(w.last_row(), "workspace|read nul.txt|auto|read||" + w.project.string() + "\n");
}

TEST(WorkspaceFiles, NothingIsReadWithoutAnOpenFolder) {
  Workspace w;
  EXPECT_EQ(workspace::read_workspace_file(*w.dev, *w.db, "a").error, "No workspace folder is open.");
  EXPECT_EQ(w.error(workspace::list_workspace_dir_command, {{"path", kAbsent}}), "No workspace folder is open.");
}

TEST(FolderBrowser, TheTopLevelOffersHomeThenTheRoot) {
  Workspace w;
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", w.project.c_str(), 1);
  auto top = w.ok(workspace::browse_folders_command, {{"path", kAbsent}});
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(top, json::parse(R"({"path":"","parent":null,"crumbs":[],"folders":[{"name":"Home","path":")" +
                             w.project.string() + R"("},{"name":"/","path":"/"}]})"));
}

TEST(FolderBrowser, AFolderListsVisibleSubFoldersSortedWithCrumbs) {
  Workspace w;
  for (const char* name : {"beta", "Alpha", ".hidden", "$system"}) fs::create_directories(w.project / name);
  write_file(w.project / "file.txt", "");
  fs::create_directory_symlink(w.project / "beta", w.project / "link");
  auto listing = w.ok(workspace::browse_folders_command, {{"path", "  " + w.project.string() + " "}});
  EXPECT_EQ(listing["path"], w.project.string());
  EXPECT_EQ(listing["parent"], w.project.parent_path().string());
  EXPECT_EQ(listing["folders"], json::parse(R"([{"name":"Alpha","path":")" + (w.project / "Alpha").string() +
                                            R"("},{"name":"beta","path":")" + (w.project / "beta").string() + R"("}])"));
  EXPECT_EQ(listing["crumbs"][0], json::parse(R"({"name":"/","path":"/"})"));
  EXPECT_EQ(listing["crumbs"].back()["path"], w.project.string());
  const std::string sent = " " + (w.project / "file.txt").string();
  EXPECT_EQ(w.error(workspace::browse_folders_command, {{"path", sent}}), "`" + sent + "` is not a folder that exists.");
}

TEST(RecentProjects, OpeningAgainCountsAndForgettingRemovesOneRow) {
  Workspace w;
  test_support::TempDir second_dir{"tessellon-second"};
  const fs::path second = fs::canonical(second_dir.path());
  for (int i = 0; i < 3; ++i) w.ok(workspace::open_workspace_command, {{"root", w.project.string()}});
  w.ok(workspace::open_workspace_command, {{"root", second.string()}});
  w.sql("UPDATE workspace_recents SET last_opened = last_opened + 1000 WHERE root = '" + second.string() + "';");
  EXPECT_EQ(w.sql("SELECT open_count FROM workspace_recents WHERE root = '" + w.project.string() + "';"), "3\n");
  fs::remove_all(second);
  auto list = w.ok(workspace::list_recent_projects_command);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["root"], second.string());
  EXPECT_EQ(list[0]["exists"], false);
  EXPECT_EQ(list[1]["name"], w.project.filename().string());
  EXPECT_EQ(list[1]["openCount"], 3);
  EXPECT_EQ(list[1]["exists"], true);

  EXPECT_EQ(w.ok(workspace::forget_recent_project_command, {{"root", S("/not/listed")}}), nullptr);
  EXPECT_EQ(w.ok(workspace::forget_recent_project_command, {{"root", second.string()}}), nullptr);
  EXPECT_EQ(w.sql("SELECT root FROM workspace_recents;"), w.project.string() + "\n");
}

TEST(RecentProjects, TheTopFolderIsNamedByItsWholePath) {
  Workspace w;
  ASSERT_FALSE(workspace::record_recent_workspace(*w.db, "/"));
  EXPECT_EQ(w.sql("SELECT name FROM workspace_recents;"), "/\n");
}

}  // namespace
