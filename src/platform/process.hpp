#pragma once
// The running process itself.

#include <string>
#include <vector>

namespace platform {

// The process's arguments, the program's own path first.
std::vector<std::string> process_args();

// Replaces this process with a fresh start of the same program and arguments.
// Returns only on failure, with the reason.
std::string restart_self();

}  // namespace platform
