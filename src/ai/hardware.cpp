/*
 * Picks the back ends for a machine by looking up an amount of graphics memory in a table of
 * tiers. The memory reader gives a number and the table turns it into a record; a known override
 * swaps the number and repeats the lookup, and the provider mode then rewrites some fields of the
 * finished record. The mode has to come last, because a lookup builds a new record and would lose
 * its changes. No result is kept here, so each request calls the readers again.
 */
#include "ai/hardware.hpp"

#include <array>
#include <optional>

#include "platform/gpu_memory.hpp"
#include "platform/memory.hpp"

namespace ai::hardware {

namespace {

struct Tier {
  std::uint64_t from_mib;  // the tier holds this much graphics memory and more
  const char* profile;
  const char* label;
  const char* llm;
  const char* visual;
  const char* search;
  const char* runtime;
};

// Highest first, so the first tier whose floor is reached holds the value.
constexpr std::array<Tier, 5> kTiers = {{
    {20480, "pro-studio", "Pro Studio", "ollama", "flux-fp8", "local-rag", "local"},
    {10240, "high-perf", "High-Perf", "ollama", "flux-schnell", "local-rag", "local"},
    {6144, "mid-tier", "Mid-Tier", "ollama", "sdxl-turbo", "searxng", "hybrid"},
    {2048, "ultra-light", "Ultra-Light", "cloud", "mermaid-sd15", "searxng", "cloud"},
    {0, "cloud-only", "Cloud-Only", "cloud", "mermaid-wiki", "skip", "cloud"},
}};

// The graphics memory each override stands for; compared exactly, case included.
std::optional<std::uint64_t> override_vram(std::string_view name) {
  // Each number must lie inside the tier of the same name: 8192 is at least 6144 and below 10240,
  // so it selects mid-tier. Moving a tier's floor means checking these too. The 0 is a real
  // answer, distinct from no value.
  if (name == "cloud-only") return 0;
  if (name == "ultra-light") return 4096;
  if (name == "mid-tier") return 8192;
  if (name == "high-perf") return 12288;
  if (name == "pro-studio") return 24576;
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json to_json(const HardwareProfile& p) {
  nlohmann::ordered_json out;
  out["vramMb"] = p.vramMb;
  out["profile"] = p.profile;
  out["profileLabel"] = p.profileLabel;
  out["llmBackend"] = p.llmBackend;
  out["visualBackend"] = p.visualBackend;
  out["searchBackend"] = p.searchBackend;
  out["runtime"] = p.runtime;
  out["totalRamMb"] = p.totalRamMb;
  return out;
}

HardwareReaders system_hardware() {
  return {[] { return platform::largest_gpu_memory_mib(); }, [] { return platform::installed_memory_mib(); }};
}

HardwareProfile profile_for_vram(std::uint64_t vram_mib, const HardwareReaders& readers) {
  HardwareProfile p;
  // Calling an empty std::function would throw, so a missing reader counts as 0.
  p.totalRamMb = readers.installed_memory_mib ? readers.installed_memory_mib() : 0;
  p.vramMb = vram_mib;
  for (const Tier& tier : kTiers) {
    // 8192 fails the floors 20480 and 10240 and stops at 6144. The last floor is 0, so some tier
    // always matches and the text fields are always filled.
    if (vram_mib < tier.from_mib) continue;
    p.profile = tier.profile;
    p.profileLabel = tier.label;
    p.llmBackend = tier.llm;
    p.visualBackend = tier.visual;
    p.searchBackend = tier.search;
    p.runtime = tier.runtime;
    break;
  }
  return p;
}

HardwareProfile detect_gpu_profile(const HardwareReaders& readers) {
  return profile_for_vram(readers.gpu_memory_mib ? readers.gpu_memory_mib() : 0, readers);
}

// The search back end and both memory figures pass through unchanged in either mode. Local mode
// also keeps the profile id and the visual back end, and marks the change only in the label.
HardwareProfile apply_provider_mode(HardwareProfile p, std::string_view mode) {
  if (mode == "cloud") {
    p.profile = "cloud-only";
    p.profileLabel = "Cloud (forced)";
    p.llmBackend = "cloud";
    p.visualBackend = "mermaid-wiki";
    p.runtime = "cloud";
  } else if (mode == "local") {
    p.profileLabel += " · 100% local";
    p.llmBackend = "ollama";
    p.runtime = "local";
  }
  return p;
}

HardwareProfile resolve_hardware_profile(const inference::ProviderSettings& settings, const HardwareReaders& readers) {
  // Detection runs even when an override replaces its answer.
  HardwareProfile p = detect_gpu_profile(readers);
  if (settings.profileOverride) {
    // An unknown override name leaves the detected profile standing.
    if (auto vram = override_vram(*settings.profileOverride)) p = profile_for_vram(*vram, readers);
  }
  return apply_provider_mode(std::move(p), settings.mode.value_or("auto"));
}

HardwareProfile resolve_hardware_profile(host::App& app) {
  // Only the mode and the override matter here, so no key is read from the keychain.
  return resolve_hardware_profile(inference::load_provider_settings(app, inference::KeySource{}));
}

host::CommandResult detect_hardware_profile_command(host::App& app, const commands::Args&) {
  return host::CommandResult::success(to_json(resolve_hardware_profile(app)));
}

}  // namespace ai::hardware
