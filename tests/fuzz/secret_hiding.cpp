// Audit rows: after hide_secrets no value assigned to a secret name survives (every such
// assignment the reader finds in the result holds "[hidden]"), hiding twice changes nothing,
// and text without such an assignment is left as it was.

#include <string>

#include "fuzz_support.hpp"
#include "workspace/audit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string hidden = workspace::hide_secrets(text);
  for (const auto& [begin, end] : workspace::secret_assignment_values(hidden))
    fuzz::check(std::string_view(hidden).substr(begin, end - begin) == "[hidden]", "no secret value survives", hidden);
  fuzz::check(workspace::hide_secrets(hidden) == hidden, "hiding twice changes nothing", hidden);
  if (workspace::secret_assignment_values(text).empty())
    fuzz::check(hidden == text, "text without a secret assignment is unchanged", hidden);
  return 0;
}
