// Audit rows: after hide_secrets no value assigned to a secret name survives (every such
// assignment the reader finds in the result holds "[hidden]"), hiding twice changes nothing,
// and hiding only puts "[hidden]" in place of text: what stands between the marks stands in
// the original, in the same order.

#include <string>

#include "fuzz_support.hpp"
#include "workspace/audit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string hidden = workspace::hide_secrets(text);
  for (const auto& [begin, end] : workspace::secret_assignment_values(hidden))
    fuzz::check(std::string_view(hidden).substr(begin, end - begin) == "[hidden]", "no secret value survives", hidden);
  fuzz::check(workspace::hide_secrets(hidden) == hidden, "hiding twice changes nothing", hidden);
  constexpr std::string_view kMark = "[hidden]";
  const std::string_view result(hidden);
  std::size_t from = 0, in_text = 0;
  for (;;) {
    const std::size_t mark = result.find(kMark, from);
    const std::string_view piece = result.substr(from, mark == std::string_view::npos ? std::string_view::npos : mark - from);
    const std::size_t found = text.find(piece, in_text);
    fuzz::check(found != std::string_view::npos, "only hidden values change", hidden);
    in_text = found + piece.size();
    if (mark == std::string_view::npos) break;
    from = mark + kMark.size();
  }
  if (text.find(kMark) == std::string_view::npos && hidden.find(kMark) == std::string::npos)
    fuzz::check(hidden == text, "text with nothing hidden is unchanged", hidden);
  return 0;
}
