// Model ids as settings, the page or a provider's model list might hold them: the split into
// provider and model never fails and follows the table, and the model-list order is a
// consistent order on any two ids.

#include "ai/inference/model_list.hpp"
#include "ai/inference/providers.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ai::inference;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view id = input.substr(0, newline);
  const std::string_view other = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

  const ModelId parsed = parse_model_id(id);
  if (const auto match = find_provider_spec(id)) {
    fuzz::check(!match->model.empty(), "a table row names a model", id);
    fuzz::check(std::string(id) == match->spec->id + "/" + match->model, "the id is row and model", id);
    fuzz::check(parsed.provider == match->spec->id && parsed.model == match->model, "the split follows the table", id);
  } else {
    bool prefixed = false;
    for (const char* provider : {"openai", "anthropic", "gemini", "litellm"}) {
      const std::string prefix = std::string(provider) + "/";
      if (id.starts_with(prefix)) {
        prefixed = true;
        fuzz::check(parsed.provider == provider && parsed.model == id.substr(prefix.size()), "a known prefix", id);
      }
    }
    if (!prefixed) {
      const auto model = id.starts_with("ollama/") ? id.substr(7) : id;
      fuzz::check(parsed.provider == "ollama" && parsed.model == model, "anything else is an Ollama model", id);
    }
  }
  (void)supports_vision(parsed.provider, parsed.model);
  (void)is_plain_chat_model(id);

  const auto forward = compare_model_ids(id, other);
  const auto backward = compare_model_ids(other, id);
  fuzz::check((forward < 0) == (backward > 0) && (forward == 0) == (backward == 0), "the order is antisymmetric", input);
  fuzz::check(compare_model_ids(id, id) == 0, "an id is equal to itself", id);
  return 0;
}
