#pragma once
// Graphics memory of the machine's NVIDIA cards, read through NVIDIA's management library,
// which is loaded by name at run time when the machine has it.

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// The few calls of the management library the program makes. Tests supply their own cards.
class GpuLibrary {
 public:
  virtual ~GpuLibrary() = default;
  virtual bool init() = 0;
  virtual std::optional<unsigned> device_count() = 0;
  // Total memory of the card at `index` in bytes; nothing when the card or its memory
  // information cannot be read.
  virtual std::optional<std::uint64_t> total_memory(unsigned index) = 0;
  virtual void shutdown() = 0;
};

inline constexpr const char* kNvidiaLibraryName = "libnvidia-ml.so.1";

// The management library opened from `name`; nothing when it is missing or lacks one of the
// calls. Closing happens when the object goes.
std::unique_ptr<GpuLibrary> open_nvidia_library(const char* name = kNvidiaLibraryName);

// The largest total memory, in MiB rounded down, of the cards the library reports. No
// library, a library that does not initialise or cannot count its cards reads as 0; a card
// that cannot be read is skipped. The library is shut down again before this returns.
std::uint64_t largest_gpu_memory_mib(GpuLibrary* library);

// The same through the machine's own library, loaded and released within the call.
std::uint64_t largest_gpu_memory_mib();

}  // namespace platform
