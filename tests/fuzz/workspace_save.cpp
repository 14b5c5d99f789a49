// The learning workspace as the page saves it, any text at all: the text read back is the
// text saved, byte for byte, whether or not its mirror could be rebuilt from it.

#include <cstdlib>
#include <filesystem>

#include "fuzz_support.hpp"
#include "shell/persist/workspace_mirror.hpp"

namespace {

shell::persist::AppDb& database() {
  static auto* db = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "tessellon-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    auto opened = shell::persist::open_app_database(folder);
    fuzz::check(std::holds_alternative<std::shared_ptr<shell::persist::AppDb>>(opened), "the database opens");
    return new std::shared_ptr<shell::persist::AppDb>(std::get<std::shared_ptr<shell::persist::AppDb>>(opened));
  }();
  return **db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto& db = database();
  // A mirror statement may fail (two courses with one id, for example): the save then ends
  // with SQLite's text, and the workspace row, stored first, stays.
  (void)shell::persist::save_workspace(db, text, [] { return std::int64_t{1700000000000}; });
  const auto loaded = shell::persist::load_workspace(db);
  const auto* stored = std::get_if<shell::persist::StoredWorkspace>(&loaded);
  fuzz::check(stored != nullptr && stored->has_value(), "the saved text reads back");
  fuzz::check(**stored == text, "the text read back is the text saved", text);
  return 0;
}
