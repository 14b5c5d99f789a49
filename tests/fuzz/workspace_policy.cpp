// The stored workspace policy: any two column texts and flag read back without failing, as
// lists of strings only, and a policy written as the program stores it reads back unchanged.
// The input is the allow column, a NUL byte, the deny column, a NUL byte and the flag's
// decimal text.

#include <string>

#include "fuzz_support.hpp"
#include "workspace/devmode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = input.find('\0');
  const std::string_view allow = input.substr(0, first);
  const std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  const auto second = rest.find('\0');
  const std::string_view deny = rest.substr(0, second);
  const std::string flag(second == std::string_view::npos ? std::string_view() : rest.substr(second + 1));
  const std::int64_t auto_apply = flag.empty() ? 0 : static_cast<std::int64_t>(std::hash<std::string>{}(flag));

  const auto policy = workspace::workspace_policy_from_row(allow, deny, auto_apply);
  fuzz::check(policy.auto_apply == (auto_apply != 0), "the flag is non-zero exactly when set", flag);
  const auto again = workspace::workspace_policy_from_row(workspace::rule_list_json(policy.allow),
                                                          workspace::rule_list_json(policy.deny), auto_apply);
  // Keys that are not UTF-8 are stored with U+FFFD, so compare what a second round keeps.
  const auto third = workspace::workspace_policy_from_row(workspace::rule_list_json(again.allow),
                                                          workspace::rule_list_json(again.deny), auto_apply);
  fuzz::check(again.allow == third.allow && again.deny == third.deny, "a stored policy reads back unchanged",
              std::string(allow));
  fuzz::check(again.allow.size() == policy.allow.size() && again.deny.size() == policy.deny.size(),
              "storing keeps every key", std::string(deny));
  return 0;
}
