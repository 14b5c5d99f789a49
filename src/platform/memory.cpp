/*
 * Multiplies the kernel's memory total by its unit size, widened to 64 bits first against
 * overflow.
 */
#include "platform/memory.hpp"

#include <sys/sysinfo.h>

namespace platform {

std::uint64_t installed_memory_mib() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  const std::uint64_t bytes = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  return bytes / (1024 * 1024);
}

}  // namespace platform
