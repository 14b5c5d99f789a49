/*
 * Builds one list of model ids by asking several sources in turn, where the reply to one request
 * starts the next step. The order is Ollama, fixed ids, Gemini, the provider table, LiteLLM, then
 * sorting; cloud mode skips the first step and local mode stops after it. One shared run object
 * holds the settings and the growing list, and the callbacks that capture it keep it alive. A run
 * has one request under way at a time, so its list needs no lock; the cloud model cache outlives a
 * run and does. Outside local mode a failed source does not end the run.
 */
#include "ai/inference/model_list.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "ai/inference/providers.hpp"
#include "ai/inference/routing.hpp"
#include "net/http.hpp"

namespace ai::inference {

namespace {

using nlohmann::json;

// substr cuts the count to what is there, so a text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// One list request, carried from source to source on the engine thread.
struct ListRun {
  // Copies, because the caller's settings and addresses may be gone when a reply arrives.
  ProviderSettings settings;
  ModelListAddresses to;
  // Not owned: the cache must outlive the run.
  CloudModelCache* cache = nullptr;
  ProviderMode mode = ProviderMode::Auto;
  std::vector<std::string> list;
  std::function<void(ModelListResult)> done;

  void add(std::string id) { list.push_back(std::move(id)); }
  bool holds(std::string_view id) const { return std::find(list.begin(), list.end(), id) != list.end(); }
};
using Run = std::shared_ptr<ListRun>;

net::Request get(std::string url, std::chrono::seconds limit) {
  net::Request r;
  r.url = std::move(url);
  r.total_timeout = limit;
  return r;
}

std::optional<json> json_body(const net::Response& response) {
  // A 200 whose body broke off fails the first test, and a 404 is turned away by the range.
  if (!response.result.ok() || response.result.status < 200 || response.result.status > 299) return std::nullopt;
  try {
    return json::parse(response.body);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Ollama's installed models, or the error text a local-mode list reports.
std::variant<std::vector<std::string>, std::string> ollama_names(const net::Response& response,
                                                                 const std::string& base) {
  const net::Result& result = response.result;
  // The order of these tests decides which text is shown. A refused request keeps its own error
  // instead of the "could not reach" sentence, and an error status is named even if its body also
  // broke off.
  if (result.end == net::Result::End::refused) return result.error;
  if (result.status == 0) return "Could not reach Ollama at " + base + ": " + result.error;
  if (result.status < 200 || result.status > 299) return "Ollama returned " + net::status_text(result.status);
  if (!result.ok()) return result.error;  // the body broke off
  json body;
  try {
    body = json::parse(response.body);
  } catch (const json::exception&) {
    // The parser's own text (an exception name, a byte offset) means nothing to a learner.
    return std::string(kModelListNotJson);
  }
  std::vector<std::string> names;
  // Valid JSON of another shape gives an empty list, not an error, so local mode then succeeds
  // with no models. Elements without a text name are skipped.
  if (!body.is_object()) return names;
  auto models = body.find("models");
  if (models == body.end() || !models->is_array()) return names;
  for (const auto& model : *models) {
    if (!model.is_object()) continue;
    auto name = model.find("name");
    if (name != model.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

// The last step of a run: it moves the list out to the caller. Sorting comes before unique, which
// removes only neighbouring repeats; the comparison ranks only identical texts as equal, so
// repeats end up side by side.
void finish(const Run& run) {
  auto& list = run->list;
  if (list.size() >= 2) {
    std::stable_sort(list.begin(), list.end(),
                     [](const std::string& a, const std::string& b) { return compare_model_ids(a, b) < 0; });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  run->done(std::move(list));
}

void ask_litellm(const Run& run) {
  fetch_openai_models(run->to.litellm, "", kLiteLlmListLimit, [run](std::optional<std::vector<std::string>> names) {
    // value_or returns a separate vector that lives for the whole loop, so names can be moved out
    // of it. A failed fetch loops over nothing, and the run still finishes.
    for (auto& name : names.value_or(std::vector<std::string>{})) {
      // "litellm/x" stays as it is and "x" becomes "litellm/x", so a proxy that reports both forms
      // adds one id.
      std::string id = starts_with(name, "litellm/") ? std::move(name) : "litellm/" + name;
      if (!run->holds(id)) run->add(std::move(id));
    }
    finish(run);
  });
}

void add_cloud_names(const Run& run, const std::vector<std::string>& names) {
  for (const auto& name : names) run->add("tessellon/" + name);
}

// The provider-table rows from `index` on, in table order; only the cloud row asks the network.
void ask_rows(const Run& run, std::size_t index) {
  const auto& specs = provider_specs();
  for (; index < specs.size(); ++index) {
    const ProviderSpec& spec = specs[index];
    const std::string key = cloud_key_for(run->settings, spec);
    if (key.empty()) continue;
    // The loop cannot wait for the reply, so it stops here and the callback takes it up again at
    // index + 1. Going on at once would finish the run before the cloud names arrive.
    if (spec.id == "tessellon") {
      fetch_openai_models(run->to.cloud_proxy, key, kCloudListLimit,
                          [run, index](std::optional<std::vector<std::string>> names) {
                            std::vector<std::string> used;
                            // Only a failed fetch falls back on the remembered names. An empty
                            // report still counts as a report and replaces them.
                            if (names) {
                              // A poisoned cache is left as it is.
                              if (auto held = run->cache->lock()) **held = *names;
                              used = std::move(*names);
                            } else if (auto held = run->cache->lock()) {
                              used = **held;
                            }
                            // The cache lock is already released here, so it is not held while
                            // later rows are asked.
                            add_cloud_names(run, used);
                            ask_rows(run, index + 1);
                          });
      return;
    }
    for (const auto& model : spec.models) run->add(spec.id + "/" + model);
  }
  ask_litellm(run);
}

void ask_gemini(const Run& run) {
  const std::string key = non_blank(run->settings.geminiKey);
  // Without a key the Gemini step adds nothing, not even the fallback id below.
  if (key.empty()) return ask_rows(run, 0);
  net::Request request = get(run->to.gemini + "/v1beta/models", kGeminiListLimit);
  // The key travels in Gemini's key header, not in the address, so it never ends up in a URL.
  request.headers = {{"x-goog-api-key", key}};
  // No redirect is followed, so the key header goes to this address only.
  request.max_redirects = 0;
  net::Engine::shared().send_collect(std::move(request), [run](net::Response response) {
    std::vector<std::string> names;
    if (auto body = json_body(response); body && body->is_object()) {
      auto models = body->find("models");
      if (models != body->end() && models->is_array()) names = gemini_chat_models(*models);
    }
    // A failed request, an unexpected body and a list with no suitable model all end here, so a
    // saved key always yields at least one Gemini id.
    if (names.empty()) {
      run->add("gemini/gemini-2.0-flash");
    } else {
      for (const auto& name : names) run->add("gemini/" + name);
    }
    ask_rows(run, 0);
  });
}

// Only the presence of a key is checked and no request is made, so a key the provider would reject
// still lists these ids.
void add_fixed_cloud_ids(const Run& run) {
  if (!non_blank(run->settings.openaiKey).empty()) {
    run->add("openai/gpt-4o-mini");
    run->add("openai/gpt-4o");
  }
  if (!non_blank(run->settings.anthropicKey).empty()) {
    run->add("anthropic/claude-sonnet-4-20250514");
    run->add("anthropic/claude-3-5-haiku-latest");
  }
}

// Cloud mode enters here directly with an empty list. Local mode ends here, before any step that
// uses a provider key.
void after_ollama(const Run& run) {
  if (run->mode == ProviderMode::Local) return finish(run);
  add_fixed_cloud_ids(run);
  ask_gemini(run);
}

}  // namespace

CloudModelCache& cloud_model_cache() {
  // Built on the first call and kept until the program exits, so the plain pointer in a run stays
  // valid.
  static CloudModelCache cache;
  return cache;
}

ModelListAddresses model_list_addresses() {
  // The values must follow the field order of the struct. All four are strings, so a swapped pair
  // would still compile.
  return {std::string(endpoint_base("ollama")), std::string(endpoint_base("gemini")),
          std::string(endpoint_base("tessellon")) + "/functions/v1/ai-proxy", std::string(endpoint_base("litellm"))};
}

void list_models(const ProviderSettings& settings, std::function<void(ModelListResult)> done,
                 const ModelListAddresses& addresses, CloudModelCache& cache) {
  auto run = std::make_shared<ListRun>();
  run->settings = settings;
  run->to = addresses;
  run->cache = &cache;
  run->mode = provider_mode(settings);
  run->done = std::move(done);
  if (run->mode == ProviderMode::Cloud) return after_ollama(run);
  net::Engine::shared().send_collect(get(addresses.ollama + "/api/tags", kOllamaListLimit),
                                     [run](net::Response response) {
                                       auto names = ollama_names(response, run->to.ollama);
                                       if (auto* error = std::get_if<std::string>(&names)) {
                                         // Only local mode reports the failure, and it does so
                                         // without going through finish. In the other case the
                                         // Ollama models are left out and the run goes on.
                                         if (run->mode == ProviderMode::Local) return run->done(std::move(*error));
                                       } else {
                                         for (auto& name : std::get<std::vector<std::string>>(names))
                                           run->add(std::move(name));
                                       }
                                       after_ollama(run);
                                     });
}

void list_models(host::App& app, host::Reply reply) {
  list_models(load_provider_settings(app, keychain_keys()), [reply = std::move(reply)](ModelListResult result) {
    if (auto* error = std::get_if<std::string>(&result)) return reply(host::CommandResult::failure(*error));
    reply(host::CommandResult::success(nlohmann::ordered_json(std::get<std::vector<std::string>>(result))));
  });
}

void fetch_openai_models(const std::string& base, const std::string& token, std::chrono::seconds limit,
                         std::function<void(std::optional<std::vector<std::string>>)> done) {
  net::Request request = get(base + "/v1/models", limit);
  if (!token.empty()) request.headers = {{"Authorization", "Bearer " + token}};
  net::Engine::shared().send_collect(std::move(request), [done = std::move(done)](net::Response response) {
    auto body = json_body(response);
    // No value means the fetch or the parsing failed. A JSON body without a `data` array gives an
    // empty list instead, and the cloud step treats the two differently.
    if (!body) return done(std::nullopt);
    std::vector<std::string> ids;
    if (body->is_object()) {
      auto data = body->find("data");
      if (data != body->end() && data->is_array()) {
        for (const auto& element : *data) {
          if (!element.is_object()) continue;
          auto id = element.find("id");
          if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
        }
      }
    }
    done(std::move(ids));
  });
}

// "models/gemini-2.0-flash" that supports generateContent is kept as "gemini-2.0-flash".
// "models/gemini-2.0-flash-001" falls to the plain-name test, and a name without "gemini-" after
// the prefix is dropped before it.
std::vector<std::string> gemini_chat_models(const json& models) {
  std::vector<std::string> kept;
  if (!models.is_array()) return kept;
  constexpr std::string_view kPrefix = "models/";
  for (const auto& element : models) {
    if (!element.is_object()) continue;
    auto name = element.find("name");
    if (name == element.end() || !name->is_string()) continue;
    const std::string& full = name->get_ref<const std::string&>();
    if (full.size() < kPrefix.size() || !starts_with(full, kPrefix)) continue;
    auto methods = element.find("supportedGenerationMethods");
    if (methods == element.end() || !methods->is_array() || methods->empty()) continue;
    // Compares JSON values, so an element that is not text is merely unequal and cannot throw.
    if (std::find(methods->begin(), methods->end(), json("generateContent")) == methods->end()) continue;
    std::string model = full.substr(kPrefix.size());
    if (!starts_with(model, "gemini-")) continue;
    if (!is_plain_chat_model(model)) continue;
    kept.push_back(std::move(model));
  }
  return kept;
}

// The marks match anywhere in the name, case included, not only as whole pieces between dashes.
bool is_plain_chat_model(std::string_view name) {
  for (std::string_view mark : {"exp", "preview", "thinking", "live", "tts", "image", "audio", "native", "vision",
                                "learnlm", "computer-use"})
    if (name.find(mark) != std::string_view::npos) return false;
  // Splits at dashes and rejects any piece made of digits alone. In "gemini-2.0-flash-001" the
  // piece "2.0" passes because of its dot, and "001" rejects the name.
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('-', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view piece = name.substr(start, end - start);
    // all_of is true for an empty range, so without the first test a doubled or trailing dash
    // would count as a number.
    if (!piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    // After the last piece `end` is the length, so `start` passes it and the loop ends.
    start = end + 1;
  }
  return true;
}

std::strong_ordering compare_model_ids(std::string_view a, std::string_view b) {
  auto model_class = [](std::string_view id) {
    if (starts_with(id, "tessellon/")) return 0;
    // Ollama's names are added bare, so an id without a slash counts as local. "tessellon/x",
    // "openai/gpt-4o" and "llama3" get 0, 1 and 2 and sort in that order, whatever their letters.
    if (id.find('/') == std::string_view::npos || starts_with(id, "ollama/")) return 2;
    return 1;
  };
  if (auto by_class = model_class(a) <=> model_class(b); by_class != 0) return by_class;
  // char_traits<char> compares as unsigned bytes, and a prefix comes first.
  return a.compare(b) <=> 0;
}

void list_available_models_command(host::App& app, const commands::Args&, host::Reply reply) {
  list_models(app, std::move(reply));
}

void list_ollama_models_command(host::App& app, const commands::Args&, host::Reply reply) {
  list_models(app, std::move(reply));
}

}  // namespace ai::inference
