// The learning workspace as the page saves it, any text at all: a save that goes through reads
// back byte for byte, or (for a text that is no JSON record) as a library that cannot be read,
// never as nothing; a save that fails leaves what was stored before.

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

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
  const auto before = shell::persist::load_workspace(db);
  // A mirror statement may fail (two courses with one id, for example): the whole save then
  // ends with SQLite's text and the record stays as it was.
  const auto failed = shell::persist::save_workspace(db, text, [] { return std::int64_t{1700000000000}; });
  const auto loaded = shell::persist::load_workspace(db);
  if (failed) {
    fuzz::check(loaded == before, "a failed save leaves what was stored", text);
    return 0;
  }
  if (const auto* unreadable = std::get_if<std::string>(&loaded)) {
    fuzz::check(unreadable->starts_with("Your library could not be read: "), "an unreadable record is said", text);
    // Not JSON, or nested deeper than the reader takes (which needs more than 512 bytes).
    fuzz::check(!text.empty() && (!nlohmann::json::accept(text) || text.size() > 512), "only a text that is no JSON record is unreadable", text);
    return 0;
  }
  const auto* stored = std::get_if<shell::persist::StoredWorkspace>(&loaded);
  fuzz::check(stored != nullptr && stored->has_value(), "the saved text reads back");
  fuzz::check(**stored == text, "the text read back is the text saved", text);
  return 0;
}
