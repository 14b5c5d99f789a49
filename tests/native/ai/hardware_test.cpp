#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/hardware.hpp"
#include "platform/gpu_memory.hpp"

using namespace ai::hardware;
using ai::inference::ProviderSettings;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kRam = 31906;

// Cards as the management library would report them; a missing size is a card whose handle
// or memory information fails.
class FakeCards final : public platform::GpuLibrary {
 public:
  explicit FakeCards(std::vector<std::optional<std::uint64_t>> bytes, bool inits = true, bool counts = true)
      : bytes_(std::move(bytes)), inits_(inits), counts_(counts) {}
  bool init() override {
    calls.push_back("init");
    return inits_;
  }
  std::optional<unsigned> device_count() override {
    calls.push_back("count");
    if (!counts_) return std::nullopt;
    return static_cast<unsigned>(bytes_.size());
  }
  std::optional<std::uint64_t> total_memory(unsigned index) override {
    calls.push_back("memory " + std::to_string(index));
    return bytes_.at(index);
  }
  void shutdown() override { calls.push_back("shutdown"); }

  std::vector<std::string> calls;

 private:
  std::vector<std::optional<std::uint64_t>> bytes_;
  bool inits_;
  bool counts_;
};

HardwareReaders cards(std::vector<std::optional<std::uint64_t>> mib) {
  return {[mib] {
            std::vector<std::optional<std::uint64_t>> bytes;
            for (auto m : mib) bytes.push_back(m ? std::optional(*m * kMiB) : std::nullopt);
            FakeCards library(bytes);
            return platform::largest_gpu_memory_mib(&library);
          },
          [] { return kRam; }};
}

HardwareProfile row(std::uint64_t vram, const char* profile, const char* label, const char* llm, const char* visual,
                    const char* search, const char* runtime) {
  return {vram, profile, label, llm, visual, search, runtime, kRam};
}

ProviderSettings settings(std::optional<std::string> mode, std::optional<std::string> override_name) {
  ProviderSettings s;
  s.mode = std::move(mode);
  s.profileOverride = std::move(override_name);
  return s;
}

}  // namespace

TEST(HardwareProfile, TiersByGraphicsMemory) {
  const HardwareProfile cases[] = {
      row(0, "cloud-only", "Cloud-Only", "cloud", "mermaid-wiki", "skip", "cloud"),
      row(2047, "cloud-only", "Cloud-Only", "cloud", "mermaid-wiki", "skip", "cloud"),
      row(2048, "ultra-light", "Ultra-Light", "cloud", "mermaid-sd15", "searxng", "cloud"),
      row(6143, "ultra-light", "Ultra-Light", "cloud", "mermaid-sd15", "searxng", "cloud"),
      row(6144, "mid-tier", "Mid-Tier", "ollama", "sdxl-turbo", "searxng", "hybrid"),
      row(10239, "mid-tier", "Mid-Tier", "ollama", "sdxl-turbo", "searxng", "hybrid"),
      row(10240, "high-perf", "High-Perf", "ollama", "flux-schnell", "local-rag", "local"),
      row(20479, "high-perf", "High-Perf", "ollama", "flux-schnell", "local-rag", "local"),
      row(20480, "pro-studio", "Pro Studio", "ollama", "flux-fp8", "local-rag", "local"),
  };
  for (const auto& want : cases) EXPECT_EQ(detect_gpu_profile(cards({want.vramMb})), want) << want.vramMb;
}

TEST(HardwareProfile, LargestReadableCardCounts) {
  // Two cards: the larger decides. A card that cannot be read is skipped, not fatal.
  EXPECT_EQ(detect_gpu_profile(cards({8192, 24576})).vramMb, 24576u);
  EXPECT_EQ(detect_gpu_profile(cards({8192, 24576})).profile, "pro-studio");
  EXPECT_EQ(detect_gpu_profile(cards({std::nullopt, 8192})).vramMb, 8192u);
  // Bytes are rounded down to whole MiB: one byte short of 6 GiB stays below the bound.
  FakeCards just_short({6144 * kMiB - 1});
  EXPECT_EQ(platform::largest_gpu_memory_mib(&just_short), 6143u);

  FakeCards two({8 * 1024 * kMiB, std::nullopt});
  platform::largest_gpu_memory_mib(&two);
  EXPECT_EQ(two.calls, (std::vector<std::string>{"init", "count", "memory 0", "memory 1", "shutdown"}));

  FakeCards no_init({24576 * kMiB}, /*inits=*/false);
  EXPECT_EQ(platform::largest_gpu_memory_mib(&no_init), 0u);
  EXPECT_EQ(no_init.calls, (std::vector<std::string>{"init"}));

  FakeCards no_count({24576 * kMiB}, true, /*counts=*/false);
  EXPECT_EQ(platform::largest_gpu_memory_mib(&no_count), 0u);
  EXPECT_EQ(no_count.calls, (std::vector<std::string>{"init", "count", "shutdown"}));
}

TEST(HardwareProfile, NoManagementLibraryReadsAsNoCard) {
  EXPECT_EQ(platform::open_nvidia_library("libnvidia-ml-absent.so.1"), nullptr);
  EXPECT_EQ(platform::largest_gpu_memory_mib(nullptr), 0u);

  const HardwareProfile p = resolve_hardware_profile(ProviderSettings{});
  if (platform::open_nvidia_library() != nullptr) GTEST_SKIP() << "this machine has the NVIDIA library";
  EXPECT_EQ(p.vramMb, 0u);
  EXPECT_EQ(p.profile, "cloud-only");
  EXPECT_EQ(p.profileLabel, "Cloud-Only");
  EXPECT_EQ(p.searchBackend, "skip");
  EXPECT_GT(p.totalRamMb, 0u) << "installed memory comes from the kernel";
}

TEST(HardwareProfile, OverridesAndModes) {
  struct Case {
    std::uint64_t card;
    std::optional<std::string> mode;
    std::optional<std::string> override_name;
    HardwareProfile want;
  };
  const Case cases[] = {
      {0, std::nullopt, "high-perf", row(12288, "high-perf", "High-Perf", "ollama", "flux-schnell", "local-rag", "local")},
      {0, std::nullopt, "High-Perf", row(0, "cloud-only", "Cloud-Only", "cloud", "mermaid-wiki", "skip", "cloud")},
      {24576, std::nullopt, "cloud-only", row(0, "cloud-only", "Cloud-Only", "cloud", "mermaid-wiki", "skip", "cloud")},
      {0, std::nullopt, "ultra-light",
       row(4096, "ultra-light", "Ultra-Light", "cloud", "mermaid-sd15", "searxng", "cloud")},
      {0, std::nullopt, "pro-studio", row(24576, "pro-studio", "Pro Studio", "ollama", "flux-fp8", "local-rag", "local")},
      {8192, std::nullopt, "auto", row(8192, "mid-tier", "Mid-Tier", "ollama", "sdxl-turbo", "searxng", "hybrid")},
      {8192, std::nullopt, "", row(8192, "mid-tier", "Mid-Tier", "ollama", "sdxl-turbo", "searxng", "hybrid")},
      {24576, "cloud", std::nullopt,
       row(24576, "cloud-only", "Cloud (forced)", "cloud", "mermaid-wiki", "local-rag", "cloud")},
      {0, "local", std::nullopt,
       row(0, "cloud-only", "Cloud-Only · 100% local", "ollama", "mermaid-wiki", "skip", "local")},
      {0, "local", "mid-tier", row(8192, "mid-tier", "Mid-Tier · 100% local", "ollama", "sdxl-turbo", "searxng", "local")},
      {0, "cloud", "pro-studio",
       row(24576, "cloud-only", "Cloud (forced)", "cloud", "mermaid-wiki", "local-rag", "cloud")},
      {8192, "Local", std::nullopt, row(8192, "mid-tier", "Mid-Tier", "ollama", "sdxl-turbo", "searxng", "hybrid")},
      {8192, "auto", std::nullopt, row(8192, "mid-tier", "Mid-Tier", "ollama", "sdxl-turbo", "searxng", "hybrid")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_hardware_profile(settings(c.mode, c.override_name), cards({c.card})), c.want)
        << c.card << " " << c.mode.value_or("(none)") << " " << c.override_name.value_or("(none)");
  }
}

TEST(HardwareProfile, RecordKeysInDeclaredOrder) {
  EXPECT_EQ(to_json(row(8192, "mid-tier", "Mid-Tier", "ollama", "sdxl-turbo", "searxng", "hybrid")).dump(),
            R"({"vramMb":8192,"profile":"mid-tier","profileLabel":"Mid-Tier","llmBackend":"ollama",)"
            R"("visualBackend":"sdxl-turbo","searchBackend":"searxng","runtime":"hybrid","totalRamMb":31906})");
}
