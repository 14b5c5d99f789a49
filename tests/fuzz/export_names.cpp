// File names the page proposes for exports, shares, packets and copies beside an original:
// the safe name is never empty, never holds a separator or a NUL, is never "." or "..", is
// well-formed UTF-8 of at most 255 bytes, and so are the numbered names made from it.

#include "fuzz_support.hpp"
#include "shell/export/files.hpp"

namespace {

void check_name(const std::string& name, std::string_view proposed) {
  fuzz::check(!name.empty(), "never empty", proposed);
  fuzz::check(name.size() <= shell::exporting::kMaxNameBytes, "at most 255 bytes", name);
  fuzz::check(name.find('/') == std::string::npos && name.find('\\') == std::string::npos, "never a separator", name);
  fuzz::check(name.find('\0') == std::string::npos, "never a NUL", name);
  fuzz::check(name != "." && name != "..", "never a folder's own name", name);
  fuzz::check(fuzz::valid_utf8(name), "well-formed UTF-8", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint32_t copy = in.byte() | (in.byte() << 8);
  const std::string_view proposed = in.rest();

  const std::string name = shell::exporting::export_file_name(proposed);
  check_name(name, proposed);

  // "name (n).ext", as a copy beside its original is named.
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(0, dot);
  const std::string_view extension = dot == std::string::npos ? std::string_view{} : std::string_view(name).substr(dot);
  check_name(shell::exporting::fit_file_name(stem, " (" + std::to_string(copy + 2) + ")", extension), proposed);
  return 0;
}
