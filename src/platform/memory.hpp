#pragma once
// The machine's installed memory.

#include <cstdint>

namespace platform {

// The total physical memory the kernel reports, in MiB rounded down; 0 when it cannot be read.
std::uint64_t installed_memory_mib();

}  // namespace platform
