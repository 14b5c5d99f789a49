/*
 * Checks which downloads the host accepts and which file each one gets. The accepted function
 * judges a source address together with the page it came from, and reserve turns a suggested name
 * into an empty file in the folder. The reserve tests use a real temporary folder, and their calls
 * depend on order, because each reserved name is taken for the calls after it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "host/downloads.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOrigin = "tessellon://localhost";

// Source and page must both fit. A data link names no origin of its own, so the page alone tells
// the accepted one from the refused one.
TEST(Downloads, OnlyFilesOurOwnPageMadeAreSaved) {
  struct Case {
    const char* source;
    const char* page;
    bool accepted;
    const char* what;
  } cases[] = {
      {"blob:tessellon://localhost/6f1c", "tessellon://localhost/index.html", true, "a blob our page made"},
      {"data:application/json;base64,e30=", "tessellon://localhost/index.html#/x", true, "a data link on our page"},
      {"blob:https://example.com/6f1c", "tessellon://localhost/index.html", false, "another origin's blob"},
      {"blob:tessellon://localhost.example.com/6f1c", "tessellon://localhost/index.html", false, "a look-alike origin"},
      {"blob:tessellon://localhost", "tessellon://localhost/index.html", false, "a blob with no path"},
      {"https://example.com/setup.exe", "tessellon://localhost/index.html", false, "a web download"},
      {"tessellon://localhost/assets/app.js", "tessellon://localhost/index.html", false, "one of our own assets"},
      {"file:///etc/passwd", "tessellon://localhost/index.html", false, "a local file"},
      {"data:text/plain,hi", "https://example.com/", false, "a data link on a foreign page"},
      {"blob:tessellon://localhost/6f1c", "about:blank", false, "a blank page"},
      {"blob:tessellon://localhost/6f1c", "", false, "no page"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::downloads::accepted(c.source, c.page, kOrigin), c.accepted) << c.what;
}

struct TempFolder {
  fs::path path;
  TempFolder() {
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tessellon-downloads-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    // The error_code form reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// An error is recorded with its text first; std::get then throws and ends the test, so no caller
// goes on with a missing path.
fs::path reserved(const fs::path& folder, const std::string& name) {
  auto outcome = host::downloads::reserve(folder, name);
  if (auto* error = std::get_if<std::string>(&outcome)) ADD_FAILURE() << *error;
  return std::get<fs::path>(outcome);
}

TEST(Downloads, NamesAreSafeAndNeverReplaceAFile) {
  TempFolder temp;
  const fs::path folder = temp.path / "Downloads";  // created on first use
  std::ofstream(temp.path / "outside.txt") << "keep";
  fs::create_directories(folder);
  std::ofstream(folder / "notes.md") << "earlier";
  fs::create_directory(folder / "notes (2).md");                       // a folder takes a name too
  fs::create_symlink(temp.path / "outside.txt", folder / "notes (3).md");  // so does a link

  // The plain name and numbers 2 and 3 are taken by a file, a folder and a link, so 4 is the first
  // free one. Reserving creates the file, which pushes the same request on the next line to 5.
  EXPECT_EQ(reserved(folder, "notes.md"), folder / "notes (4).md");
  EXPECT_EQ(reserved(folder, "notes.md"), folder / "notes (5).md");
  // Separators become dashes, so the result is one name inside the folder and cannot climb out of
  // it.
  EXPECT_EQ(reserved(folder, "../../etc/passwd"), folder / "-.-etc-passwd");
  EXPECT_EQ(reserved(folder, "Tides: spring/neap?.docx"), folder / "Tides- spring-neap-.docx");
  EXPECT_EQ(reserved(folder, ""), folder / "tessellon-export.bin");
  // CON is a device name on Windows even with an extension, so the default name is used; the line
  // before has just taken it, hence the 2.
  EXPECT_EQ(reserved(folder, "CON.txt"), folder / "tessellon-export (2).bin");

  // Reading both files back shows that neither the existing file nor the target of the link was
  // written to.
  std::ifstream earlier(folder / "notes.md"), outside(temp.path / "outside.txt");
  std::string a, b;
  std::getline(earlier, a);
  std::getline(outside, b);
  EXPECT_EQ(a, "earlier");
  EXPECT_EQ(b, "keep");
  EXPECT_EQ(fs::file_size(folder / "notes (4).md"), 0u);
}

TEST(Downloads, AMissingFolderIsMadeAndAnUnusableOneIsAnError) {
  TempFolder temp;
  EXPECT_EQ(reserved(temp.path / "a" / "b", "x.json"), temp.path / "a" / "b" / "x.json");
  std::ofstream(temp.path / "file") << "x";
  // Calls reserve directly, since the helper would count the expected error as a failure. A plain
  // file stands where the folder should be.
  auto outcome = host::downloads::reserve(temp.path / "file", "x.json");
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_TRUE(std::get<std::string>(outcome).starts_with("Could not create the folder ")) << std::get<std::string>(outcome);
}

}  // namespace
