// The settings-store and window-state files as a crash, a disk error or another program
// might leave them: the store reader takes only a JSON object and a store it took saves and
// reads back to the same entries; the window-state reader never fails and what it read
// serialises and reads back to the same states.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_support.hpp"
#include "host/settings_store.hpp"
#include "host/window_state.hpp"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    std::string name = (std::filesystem::temp_directory_path() / "tessellon-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return std::filesystem::path(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto file = folder() / "settings.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string error;
  const auto entries = host::read_store_file(file, error);
  if (!entries) {
    fuzz::check(!error.empty(), "a refused file has an error text");
  } else {
    fuzz::check(entries->is_object(), "a store is an object");
    host::Store store(file, *entries);
    fuzz::check(store.save().empty(), "a store that was read saves");
    std::string again_error;
    const auto again = host::read_store_file(file, again_error);
    fuzz::check(again.has_value() && *again == *entries, "the saved store reads back the same", again_error);
  }

  const auto states = host::parse_window_states(text);
  const auto saved = host::serialize_window_states(states);
  fuzz::check(host::parse_window_states(saved) == states, "window states read back the same", saved);
  return 0;
}
