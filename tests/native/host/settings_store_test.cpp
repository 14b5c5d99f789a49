/*
 * Checks how settings move between a JSON file and a Store in memory. Entries read by
 * read_store_file seed a Store, set changes them in memory, save writes them out and reload reads
 * the file again. Both save and reload return an error text that is empty on success. Tests that
 * touch files each use their own TempDir.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/settings_store.hpp"

namespace fs = std::filesystem;

namespace {

// Must be created inside a running test, whose name goes into the path. The seed can repeat
// between runs, so leftovers are removed first.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("tessellon-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// An empty file gives an empty string, which the last damaged case relies on.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SettingsStore, MissingFileIsAnEmptyStoreAndSavesRoundTrip) {
  TempDir dir;
  std::string error;
  auto entries = host::read_store_file(dir.path / "settings.json", error);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());

  host::Store store(dir.path / "settings.json", *entries);
  store.set("visualPreferences", {{"enableSideBySideVisualPanel", false}});
  store.set("nothing", nullptr);
  ASSERT_EQ(store.save(), "");

  auto again = host::read_store_file(dir.path / "settings.json", error);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["visualPreferences"]["enableSideBySideVisualPanel"], false);
  // Checked before the lookup below, because operator[] would insert a null for a missing key and
  // hide the loss.
  ASSERT_TRUE(again->contains("nothing"));
  EXPECT_TRUE((*again)["nothing"].is_null());
}

TEST(SettingsStore, DamagedFileIsRefusedAndLeftAlone) {
  TempDir dir;
  // Covers cut-off JSON, valid JSON that is not an object, and an empty file, which is refused
  // although a missing one is not.
  for (const char* damaged : {"{\"a\": 1", "[1, 2]", "\"text\"", ""}) {
    std::ofstream(dir.path / "settings.json") << damaged;
    std::string error;
    EXPECT_FALSE(host::read_store_file(dir.path / "settings.json", error)) << damaged;
    EXPECT_NE(error.find("settings.json"), std::string::npos);
    EXPECT_EQ(slurp(dir.path / "settings.json"), damaged);
  }
}

TEST(SettingsStore, ReloadKeepsMemoryWhenTheFileBroke) {
  TempDir dir;
  host::Store store(dir.path / "s.json", nlohmann::json::object());
  store.set("k", 1);
  ASSERT_EQ(store.save(), "");
  std::ofstream(dir.path / "s.json") << "{broken";
  EXPECT_NE(store.reload(), "");
  // The value set before the file broke must survive the failed reload.
  EXPECT_EQ(store.get("k"), nlohmann::json(1));
}

// A leading dot is fine, but the names "." and ".." and both kinds of slash are refused, so a
// store name cannot lead to another folder.
TEST(SettingsStore, StoreNamesMustBePlainFileNames) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"settings.json", true}, {".window-state.json", true}, {"", false},        {".", false},
               {"..", false},           {"../x.json", false},          {"a/b.json", false}, {"a\\b.json", false},
               {"/etc/passwd", false}};
  for (const auto& c : cases) EXPECT_EQ(host::is_plain_file_name(c.name), c.ok) << c.name;
}

}  // namespace
