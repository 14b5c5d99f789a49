// Stored provider-settings records, whatever the settings file holds: reading them never
// fails, a record that is not an object reads as the empty record, and what the generation
// code derives from a record (mode, context length, model prompts, keys) never fails either.

#include <nlohmann/json.hpp>

#include "ai/inference/provider_settings.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ai::inference;
  fuzz::Input in(data, size);
  const std::string model_id(in.take(in.byte() % 48));
  auto stored = nlohmann::json::parse(in.rest(), nullptr, /*allow_exceptions=*/false);
  if (stored.is_discarded()) return 0;

  const ProviderSettings settings = read_provider_settings(stored);
  if (!stored.is_object()) fuzz::check(settings == ProviderSettings{}, "a record that is not an object reads as empty");
  fuzz::check(read_provider_settings(stored) == settings, "reading is repeatable");
  (void)provider_mode(settings);
  (void)num_ctx(settings);
  (void)model_prompt_for(settings, model_id);
  (void)provider_key(settings, model_id);
  (void)with_num_ctx(stored, num_ctx(settings));

  // Moving keys out of the record into the keychain (recorded here, not stored).
  std::vector<std::string> moved;
  (void)migrate_provider_keys(stored, [&](const std::string& provider, const std::string& key) {
    moved.push_back(provider + key);
    return true;
  });
  return 0;
}
