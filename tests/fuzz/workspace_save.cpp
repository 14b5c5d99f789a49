// The learning workspace as the page saves it, any text at all: saving never fails on a
// working database, the text read back is the text saved, byte for byte, and its mirror is
// rebuilt from it (or left empty when it is not JSON) without a crash.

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
  const auto error = shell::persist::save_workspace(db, text, [] { return std::int64_t{1700000000000}; });
  fuzz::check(!error.has_value(), "saving succeeds", error.value_or(""));
  const auto loaded = shell::persist::load_workspace(db);
  const auto* stored = std::get_if<shell::persist::StoredWorkspace>(&loaded);
  fuzz::check(stored != nullptr && stored->has_value(), "the saved text reads back");
  fuzz::check(**stored == text, "the text read back is the text saved", text);
  return 0;
}
