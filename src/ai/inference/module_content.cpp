/*
 * Builds the provider-specific HTTP request for one prompt and hands it to fetch_answer, which
 * gives the outcome to the caller's reply. The command refuses a blank model, loads the settings
 * and calls generate_module_text, which gets its request from module_text_request. That function
 * returns a variant: the request, or an error text that ends the run before anything is sent.
 */
#include "ai/inference/module_content.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "ai/inference/streaming.hpp"

namespace ai::inference {

namespace {

using nlohmann::json;

constexpr const char* kSelectModel = "Select a model first.";

}  // namespace

std::variant<AnswerRequest, std::string> module_text_request(const ProviderSettings& settings,
                                                             const std::string& prompt, const std::string& model_id,
                                                             const BaseAddress& base) {
  // Repeated from the command because generate_module_text can be called directly, without passing
  // the check there.
  if (trim_white_space(model_id).empty()) return std::string(kSelectModel);
  // Looked up with the id as received, not with d.model, because the modelPrompts entries are
  // keyed by the full id.
  const std::string system = model_prompt_for(settings, model_id);
  auto chosen = choose_destination(settings, model_id, base);
  if (auto* error = std::get_if<std::string>(&chosen)) return *error;
  const Destination& d = std::get<Destination>(chosen);

  AnswerRequest a;
  // No answer after the last attempt names the address the request went to.
  a.unreachable = "Could not reach " + d.endpoint + ": ";
  // Each format sets its request body, the opening of the refusal text and the JSON Pointer to the
  // answer. For example, /choices/0/message/content finds "Hi" in
  // {"choices":[{"message":{"content":"Hi"}}]}.
  switch (d.format) {
    case WireFormat::openai_compatible:
      a.request = json_request(
          d, json{{"messages", build_chat_messages(system, prompt)}, {"model", d.model}, {"stream", false}}.dump());
      a.refused = "Module generation failed (";
      a.answer_at = "/choices/0/message/content";
      break;
    case WireFormat::anthropic: {
      json body{{"max_tokens", 4096},
                {"messages", json::array({{{"role", "user"}, {"content", prompt}}})},
                {"model", d.model},
                {"stream", false}};
      // Anthropic takes the system text as a top-level field, not as a message, so it is left out
      // when there is none.
      if (!trim_white_space(system).empty()) body["system"] = system;
      a.request = json_request(d, body.dump());
      a.refused = "Module generation failed (";
      a.answer_at = "/content/0/text";
      break;
    }
    case WireFormat::ollama: {
      // With numCtx unset the options become temperature 0.7 and num_ctx 16384.
      json body = build_ollama_generate_body(d.model, prompt, system,
                                             with_num_ctx(json{{"temperature", 0.7}}, num_ctx(settings)));
      // Ollama streams unless told otherwise, and the /response pointer needs one whole JSON
      // document.
      body["stream"] = false;
      a.request = json_request(d, body.dump());
      a.refused = "Ollama generate failed (";
      a.answer_at = "/response";
      break;
    }
  }
  // Set after the switch, because each case assigns a.request as a whole and would overwrite an
  // earlier value.
  a.request.total_timeout = kModuleAttemptLimit;
  return a;
}

void generate_module_text(const ProviderSettings& settings, const std::string& prompt, const std::string& model_id,
                          host::Reply done, const BaseAddress& base) {
  auto request = module_text_request(settings, prompt, model_id, base);
  if (auto* error = std::get_if<std::string>(&request)) return done(host::CommandResult::failure(*error));
  fetch_answer(std::move(std::get<AnswerRequest>(request)), /*with_retry=*/true, std::move(done));
}

void generate_module_content_command(host::App& app, const commands::Args& args, host::Reply reply) {
  const std::string& prompt = args.text("prompt");
  const std::string& model = args.text("model");
  // A blank model is refused before the settings or the keychain are read.
  if (trim_white_space(model).empty()) return reply(host::CommandResult::failure(kSelectModel));
  generate_module_text(load_provider_settings(app, keychain_keys()), prompt, model, std::move(reply));
}

}  // namespace ai::inference
