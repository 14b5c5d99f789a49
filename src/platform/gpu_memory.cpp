/*
 * Finds the size of the largest NVIDIA card by loading the management library at run time, so the
 * program has no link-time need for it. Opening gathers five function pointers into one object
 * that owns the library handle. The measuring function then drives that object in a fixed order:
 * initialise, count, read each card, shut down. Unloading comes last, when the object is
 * destroyed.
 */
#include "platform/gpu_memory.hpp"

#include <dlfcn.h>

#include <algorithm>

namespace platform {

namespace {

// The management library's own declarations, as far as these calls need them. Every call
// answers 0 for success.
using NvmlReturn = int;
using NvmlDevice = struct NvmlDeviceOpaque*;

struct NvmlMemoryV2 {
  // Must be filled in before the call. With 4 bytes here, 4 of padding and four 8-byte fields the
  // structure has 40 bytes, which makes the value 0x02000028.
  unsigned int version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
};
// The structure's size with its version number in the top byte.
constexpr unsigned int kNvmlMemoryV2Version = static_cast<unsigned int>(sizeof(NvmlMemoryV2)) | (2U << 24);

using InitFn = NvmlReturn (*)();
using CountFn = NvmlReturn (*)(unsigned int*);
using HandleFn = NvmlReturn (*)(unsigned int, NvmlDevice*);
using MemoryFn = NvmlReturn (*)(NvmlDevice, NvmlMemoryV2*);
using ShutdownFn = NvmlReturn (*)();

class NvidiaLibrary final : public GpuLibrary {
 public:
  NvidiaLibrary(void* handle, InitFn init, CountFn count, HandleFn device, MemoryFn memory, ShutdownFn shutdown)
      : handle_(handle), init_(init), count_(count), device_(device), memory_(memory), shutdown_(shutdown) {}
  // Only unloads; shutdown() has to be called before this, while the function pointers still lead
  // somewhere.
  ~NvidiaLibrary() override { ::dlclose(handle_); }

  bool init() override { return init_() == 0; }

  std::optional<unsigned> device_count() override {
    unsigned int count = 0;
    if (count_(&count) != 0) return std::nullopt;
    return count;
  }

  std::optional<std::uint64_t> total_memory(unsigned index) override {
    NvmlDevice device = nullptr;
    if (device_(index, &device) != 0) return std::nullopt;
    NvmlMemoryV2 memory{};
    memory.version = kNvmlMemoryV2Version;
    if (memory_(device, &memory) != 0) return std::nullopt;
    return memory.total;
  }

  void shutdown() override { shutdown_(); }

 private:
  void* handle_;
  InitFn init_;
  CountFn count_;
  HandleFn device_;
  MemoryFn memory_;
  ShutdownFn shutdown_;
};

template <class Fn>
Fn symbol(void* handle, const char* name) {
  // Null when the name is missing. The cast is unchecked, so Fn must match the library's real
  // signature.
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

}  // namespace

std::unique_ptr<GpuLibrary> open_nvidia_library(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto init = symbol<InitFn>(handle, "nvmlInit_v2");
  auto count = symbol<CountFn>(handle, "nvmlDeviceGetCount_v2");
  auto device = symbol<HandleFn>(handle, "nvmlDeviceGetHandleByIndex_v2");
  auto memory = symbol<MemoryFn>(handle, "nvmlDeviceGetMemoryInfo_v2");
  auto shutdown = symbol<ShutdownFn>(handle, "nvmlShutdown");
  // No object owns the handle yet, so this path closes it itself.
  if (!init || !count || !device || !memory || !shutdown) {
    ::dlclose(handle);
    return nullptr;
  }
  return std::make_unique<NvidiaLibrary>(handle, init, count, device, memory, shutdown);
}

std::uint64_t largest_gpu_memory_mib(GpuLibrary* library) {
  if (library == nullptr || !library->init()) return 0;
  std::uint64_t largest = 0;
  if (auto count = library->device_count()) {
    // An 8 GiB card, an unreadable one and a 24 GiB card give 8192, nothing and 24576, so 24576.
    for (unsigned i = 0; i < *count; ++i)
      if (auto bytes = library->total_memory(i)) largest = std::max(largest, *bytes / (1024 * 1024));
  }
  library->shutdown();
  return largest;
}

std::uint64_t largest_gpu_memory_mib() {
  auto library = open_nvidia_library();
  return largest_gpu_memory_mib(library.get());
}

}  // namespace platform
