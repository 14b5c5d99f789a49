/*
 * Checks how the program's own documents are found and opened, using a temporary folder tree and
 * an opener that records paths instead of starting a viewer. A test places small files at chosen
 * levels, passes base folders to the lookup or open functions, and compares the results with the
 * recorded paths. The commands and doc_search_bases receive no bases, so the tests that use them
 * work from the running test program's real folders. Recorder and fixture share one Opened object,
 * through which a test reads what was opened and sets what the opener replies.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "platform/open.hpp"
#include "platform/paths.hpp"
#include "shell/export/documents.hpp"

namespace fs = std::filesystem;
using namespace shell::exporting;
using namespace std::string_literals;

namespace {

struct Opened {
  std::vector<fs::path> paths;
  // Empty means success; a non-empty text makes open_doc fail with that text as its error.
  std::string error;  // what the opener answers
};

class RecordingOpener : public platform::Opener {
 public:
  // The opener itself is handed over to the platform, so the log is held jointly: the fixture can
  // still read it and change the answer afterwards.
  explicit RecordingOpener(std::shared_ptr<Opened> log) : log_(std::move(log)) {}
  // This and reveal answer with an error text and leave paths untouched, so a document opened by
  // the wrong route cannot match the expected list.
  std::string open_url(const std::string&) override { return "unexpected url"; }
  std::string open_path(const fs::path& path) override {
    log_->paths.push_back(path);
    return log_->error;
  }
  std::string reveal(const fs::path&) override { return "unexpected reveal"; }

 private:
  std::shared_ptr<Opened> log_;
};

host::App& app() {
  static host::App instance(config::AppContext{}, false);
  return instance;
}

// A throw-away tree; the program folder sits nine levels down, so its seventh and eighth
// ancestors both lie inside the tree: root/l1/l2/.../l8/prog.
class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessellon-docs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    prog_ = root_;
    // With l1 to l8 and prog, above(7) is root/l1/l2, above(8) is root/l1 and above(9) is the root
    // itself.
    for (int i = 1; i <= 8; ++i) prog_ /= "l" + std::to_string(i);
    prog_ /= "prog";
    fs::create_directories(prog_);
    opened_ = std::make_shared<Opened>();
    platform::set_opener(std::make_unique<RecordingOpener>(opened_));
  }
  void TearDown() override {
    platform::set_opener(nullptr);
    fs::remove_all(root_);
  }

  // The folder `up` levels above the program folder.
  fs::path above(int up) const {
    fs::path p = prog_;
    for (int i = 0; i < up; ++i) p = p.parent_path();
    return p;
  }
  static void write(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "# " << file.filename().string() << "\n";
  }

  fs::path root_, prog_;
  std::shared_ptr<Opened> opened_;
};

TEST_F(Documents, AcceptedNamesOpenTheFileFound) {
  for (const char* name : {"THIRD-PARTY-NOTICES.md", "DATA_FLOW.md", "PRIVACY.md"}) {
    write(prog_ / name);
    opened_->paths.clear();
    // ok tells that the request went through and value whether a document was opened, so a
    // document that is nowhere gives ok with false.
    auto r = open_doc({prog_}, name);
    ASSERT_TRUE(r.ok) << name << ": " << r.error;
    EXPECT_EQ(r.value, true) << name;
    EXPECT_EQ(opened_->paths, std::vector<fs::path>{prog_ / name}) << name;
  }
}

TEST_F(Documents, OtherNamesAreRefusedWithoutOpeningAnything) {
  // Every accepted document exists in the program folder and above it, so any name that
  // slipped through the check would find something.
  for (const char* name : {"THIRD-PARTY-NOTICES.md", "DATA_FLOW.md", "PRIVACY.md"}) {
    write(prog_ / name);
    write(above(1) / name);
  }
  write(prog_ / "extras" / "README.md");
  const std::string absolute = (prog_ / "PRIVACY.md").string();
  // Acceptance is an exact match of the whole name: case, blanks, path steps and partial names all
  // count as different. The s suffix keeps the embedded NUL; passed as plain C strings, those two
  // entries would end at the NUL and become accepted names.
  const std::vector<std::string> names = {
      "privacy.md", "PRIVACY.MD", "Privacy.md", "PRIVACY", "", " PRIVACY.md", "PRIVACY.md ", "PRIVACY.md\n",
      "../PRIVACY.md", "./PRIVACY.md", "PRIVACY.md/..", "PRIVACY.md/", "prog/PRIVACY.md", "l8/prog/../PRIVACY.md",
      absolute, "/etc/passwd", "extras/README.md", "README.md", "PRIVACY.md\0"s, "DATA_FLOW.md\0../x"s,
      "THIRD-PARTY-NOTICES.md.bak", "ATA_FLOW.md"};
  for (const auto& name : names) {
    auto r = open_doc({prog_}, name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, "Unknown doc: " + name);
    // The same through the command, which searches the program's real folders.
    commands::Args args;
    args.set("name", name);
    auto c = open_doc_command(app(), args);
    EXPECT_FALSE(c.ok) << name;
    EXPECT_EQ(c.error, "Unknown doc: " + name);
  }
  EXPECT_TRUE(opened_->paths.empty());
}

TEST_F(Documents, SearchOrder) {
  // The climb covers the base and seven ancestors: a file in root/l1/l2 (level 7) is found, while
  // files in root/l1 and in the root (levels 8 and 9) are not.
  struct Case {
    const char* what;
    std::vector<int> files_above;    // levels above the program folder holding PRIVACY.md
    std::vector<int> folders_above;  // levels holding a folder named PRIVACY.md
    int expected;                    // level where the opened file lies; -1: not found
  } cases[] = {
      {"in the program folder", {0, 1}, {}, 0},
      {"in the parent", {1, 2}, {}, 1},
      {"only in the grandparent", {2}, {}, 2},
      {"a folder of that name is passed over", {1}, {0}, 1},
      {"a folder of that name is never the answer", {}, {0, 1}, -1},
      {"in the seventh ancestor", {7}, {}, 7},
      {"beyond the seventh ancestor", {8, 9}, {}, -1},
      {"nowhere", {}, {}, -1},
  };
  for (const auto& c : cases) {
    // Cases share one tree, so it is emptied each time. The file at level 9 lies in the root,
    // outside l1, and needs its own removal; prog_ goes with l1 and is made again.
    fs::remove_all(root_ / "l1");
    fs::remove(root_ / "PRIVACY.md");
    fs::create_directories(prog_);
    for (int up : c.files_above) write(above(up) / "PRIVACY.md");
    for (int up : c.folders_above) fs::create_directories(above(up) / "PRIVACY.md");
    opened_->paths.clear();

    auto found = locate_doc({prog_}, "PRIVACY.md");
    auto r = open_doc({prog_}, "PRIVACY.md");
    ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
    if (c.expected < 0) {
      EXPECT_FALSE(found) << c.what;
      EXPECT_EQ(r.value, false) << c.what;
      EXPECT_TRUE(opened_->paths.empty()) << c.what;
    } else {
      EXPECT_EQ(found, above(c.expected) / "PRIVACY.md") << c.what;
      EXPECT_EQ(r.value, true) << c.what;
      EXPECT_EQ(opened_->paths, std::vector<fs::path>{above(c.expected) / "PRIVACY.md"}) << c.what;
    }
  }
}

TEST_F(Documents, BasesAreTriedInOrderEachWithItsAncestors) {
  const fs::path other = root_ / "other" / "cwd";
  fs::create_directories(other);
  // Each base is climbed fully before the next is tried. The parent_path of `prog/` is `prog`, the
  // same folder, so a climb that counted this as a step would stop at level 6 and miss the file at
  // level 7.
  struct Case {
    const char* what;
    std::vector<fs::path> bases;
    std::vector<fs::path> files;
    std::optional<fs::path> expected;
  } cases[] = {
      {"the first base's grandparent beats the second base itself",
       {prog_, other}, {above(2) / "DATA_FLOW.md", other / "DATA_FLOW.md"}, above(2) / "DATA_FLOW.md"},
      {"a later base is searched when the first has nothing",
       {prog_, other}, {other.parent_path() / "DATA_FLOW.md"}, other.parent_path() / "DATA_FLOW.md"},
      {"a missing base is passed over", {root_ / "gone" / "bin", other}, {other / "DATA_FLOW.md"},
       other / "DATA_FLOW.md"},
      {"a trailing separator does not cost a level", {prog_.string() + "/"}, {above(7) / "DATA_FLOW.md"},
       above(7) / "DATA_FLOW.md"},
      {"dot segments are climbed as written", {prog_ / "." / "x" / ".."}, {above(1) / "DATA_FLOW.md"},
       above(1) / "DATA_FLOW.md"},
      {"an empty base is left out", {fs::path(), other}, {other / "DATA_FLOW.md"}, other / "DATA_FLOW.md"},
      {"no bases", {}, {prog_ / "DATA_FLOW.md"}, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& dir : {root_ / "l1", root_ / "other"}) {
      // Just the files go; the folders stay for the next case's bases. No case writes into the
      // root itself, so it is not searched here.
      for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() == "DATA_FLOW.md") fs::remove(e.path());
    }
    for (const auto& f : c.files) write(f);
    EXPECT_EQ(locate_doc(c.bases, "DATA_FLOW.md"), c.expected) << c.what;
  }
}

TEST_F(Documents, ExtrasGuideIsLookedUpWithItsFolder) {
  // A README.md without its extras folder is not the guide.
  write(prog_ / "README.md");
  auto r = open_extras_guide({prog_});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, false);
  EXPECT_TRUE(opened_->paths.empty());

  // The nearer README.md in the program folder is still there, yet the search goes on to the
  // grandparent, since the relative path extras/README.md is matched as a whole.
  write(above(2) / "extras" / "README.md");
  r = open_extras_guide({prog_});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, true);
  EXPECT_EQ(opened_->paths, std::vector<fs::path>{above(2) / "extras" / "README.md"});
}

TEST_F(Documents, OpenerFailureIsTheReply) {
  write(prog_ / "PRIVACY.md");
  write(prog_ / "extras" / "README.md");
  opened_->error = "Could not open file:///x: no program for Markdown files";
  auto doc = open_doc({prog_}, "PRIVACY.md");
  auto guide = open_extras_guide({prog_});
  EXPECT_FALSE(doc.ok);
  EXPECT_EQ(doc.error, opened_->error);
  EXPECT_FALSE(guide.ok);
  EXPECT_EQ(guide.error, opened_->error);
  EXPECT_EQ(opened_->paths.size(), 2u);
}

TEST_F(Documents, ProgramFolderWorkingFolderThenInstalledDataFolder) {
  auto bases = doc_search_bases();
  ASSERT_EQ(bases.size(), 3u);
  EXPECT_EQ(bases[0], platform::executable_dir());
  EXPECT_EQ(bases[1], fs::current_path());
  EXPECT_EQ(bases[2], resource_dir());
  // <prefix>/bin/tessellon keeps its documents in <prefix>/share/tessellon.
  EXPECT_EQ(resource_dir(), (platform::executable_dir() / "../share/tessellon").lexically_normal());
}

// The build copies the documents beside build/tessellon; this test program runs two folders
// below it, so the real lookup and the commands reach those copies through the ancestors.
TEST_F(Documents, BuildPlacesTheDocumentsWhereTheProgramLooks) {
  // Found as the second ancestor of the program folder, before the working folder is considered,
  // so the result does not depend on where the tests are started.
  const fs::path build = platform::executable_dir().parent_path().parent_path();
  for (const char* rel : {"THIRD-PARTY-NOTICES.md", "DATA_FLOW.md", "PRIVACY.md", "extras/README.md"}) {
    auto found = locate_doc_beside_program(app(), rel);
    ASSERT_TRUE(found) << rel;
    EXPECT_EQ(*found, build / rel);
    std::ifstream in(*found);
    std::string first;
    std::getline(in, first);
    // rfind with position 0 matches just at the start; an empty file yields an empty line, hence
    // npos, and fails.
    EXPECT_EQ(first.rfind("# ", 0), 0u) << rel << " starts with " << first;
  }

  std::vector<fs::path> expected;
  for (const char* name : kDocNames) {
    commands::Args args;
    args.set("name", std::string(name));
    auto doc = open_doc_command(app(), args);
    ASSERT_TRUE(doc.ok) << name << ": " << doc.error;
    EXPECT_EQ(doc.value, true) << name;
    expected.push_back(build / name);
  }
  auto guide = open_extras_guide_command(app(), {});
  ASSERT_TRUE(guide.ok) << guide.error;
  EXPECT_EQ(guide.value, true);
  expected.push_back(build / "extras" / "README.md");
  // The log is not cleared in this test, so equality also shows that the lookups above opened
  // nothing and that each command opened one path, in call order.
  EXPECT_EQ(opened_->paths, expected);
}

}  // namespace
