#pragma once
// Plain-language explanations of a command segment for the person approving it: what it
// would do, the effects it would have, and a one-line digest of them. The findings here
// never change a tier.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workspace/permission.hpp"

namespace workspace {

// "the current folder", "`a`", "`a` and `b`", "`a` and 2 more".
std::string describe_paths(const std::vector<std::string>& words);

// The explanation and effects of one segment; `foreign_code` is the flag the classifier's
// program rule set, and it stays set.
std::pair<std::string, CommandEffects> explain_command_segment(std::string_view segment, std::string_view root,
                                                               bool foreign_code);

// "Reads only." or the effects joined with " · ", first letter upper case.
std::string summarize_effects(const CommandEffects& effects);

// The digest for a program no rule knows: "Unknown." followed by whatever effects the
// words themselves show; never "Reads only.", since nothing says it only reads.
std::string summarize_unknown(const CommandEffects& effects);

}  // namespace workspace
