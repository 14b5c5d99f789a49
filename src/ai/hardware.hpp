#pragma once
// The hardware profile: which back ends suit this machine, from the largest NVIDIA card's
// memory and the installed memory, forced by the user's profile override and provider mode.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ai/inference/provider_settings.hpp"
#include "host/app.hpp"
#include "commands/args.hpp"

namespace ai::hardware {

// Field names follow the page's record.
struct HardwareProfile {
  std::uint64_t vramMb = 0;
  std::string profile;
  std::string profileLabel;
  std::string llmBackend;
  std::string visualBackend;
  std::string searchBackend;
  std::string runtime;
  std::uint64_t totalRamMb = 0;

  bool operator==(const HardwareProfile&) const = default;
};

// The record for the page, keys in declared order.
nlohmann::ordered_json to_json(const HardwareProfile& profile);

// Where the two numbers come from; the machine's own readers unless a test gives others.
struct HardwareReaders {
  std::function<std::uint64_t()> gpu_memory_mib;        // the largest card, 0 without one
  std::function<std::uint64_t()> installed_memory_mib;  // read at each profile
};
HardwareReaders system_hardware();

// The tier holding `vram_mib`, with the installed memory read now.
HardwareProfile profile_for_vram(std::uint64_t vram_mib, const HardwareReaders& readers = system_hardware());

// The profile of the detected graphics memory.
HardwareProfile detect_gpu_profile(const HardwareReaders& readers = system_hardware());

// "cloud" forces the cloud pipeline, "local" the local model; any other mode changes nothing.
HardwareProfile apply_provider_mode(HardwareProfile profile, std::string_view mode);

// Detection, then an exact profile override, then the provider mode ("auto" when absent).
HardwareProfile resolve_hardware_profile(const inference::ProviderSettings& settings,
                                         const HardwareReaders& readers = system_hardware());
// The same with the settings read from the application's store; an unusable store reads as
// the empty record.
HardwareProfile resolve_hardware_profile(host::App& app);

// The command: never an error.
host::CommandResult detect_hardware_profile_command(host::App& app, const commands::Args& args);

}  // namespace ai::hardware
