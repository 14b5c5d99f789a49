/*
 * Asks Ollama for one whole, non-streamed answer. The command supplies its arguments and the
 * default base address, the request builder checks the model and assembles body, time limit and
 * error wording, and fetch_answer sends it and reads the text. A refused model reaches the
 * callback before generate_short returns, while a sent request is answered later on the engine
 * thread.
 */
#include "ai/inference/short_generation.hpp"

#include <utility>

#include "ai/inference/provider_settings.hpp"
#include "ai/inference/providers.hpp"

namespace ai::inference {

nlohmann::json short_generation_body(const std::string& model, const std::string& prompt,
                                     const std::optional<std::string>& system) {
  // With stream false Ollama replies with one JSON object, which fetch_answer needs because it
  // parses the body in one go. The keep_alive value asks the server to hold the model in memory
  // for 60 seconds after the answer.
  nlohmann::json body{{"keep_alive", "60s"},
                      {"model", model},
                      {"options", {{"num_ctx", 2048}, {"temperature", 0.2}}},
                      {"prompt", prompt},
                      {"stream", false}};
  // A non-blank system text is sent exactly as given, surrounding spaces included.
  if (system && !trim_white_space(*system).empty()) body["system"] = *system;
  return body;
}

std::variant<AnswerRequest, std::string> short_generation_request(const std::string& model, const std::string& prompt,
                                                                  const std::optional<std::string>& system,
                                                                  const std::string& ollama_base) {
  // Trimming serves only the check: a model of nothing but spaces is refused, while " m " is sent
  // with its spaces.
  if (trim_white_space(model).empty()) return std::string("Select a structural model first.");
  AnswerRequest a;
  a.request.method = "POST";
  a.request.url = ollama_base + "/api/generate";
  a.request.headers = {{"Content-Type", "application/json"}};
  a.request.body = short_generation_body(model, prompt, system).dump();
  a.request.total_timeout = kShortGenerationLimit;
  a.unreachable = "Could not reach Ollama at " + ollama_base + ": ";
  a.refused = "Ollama generate failed (";
  a.answer_at = "/response";
  return a;
}

void generate_short(const std::string& model, const std::string& prompt, const std::optional<std::string>& system,
                    host::Reply done, const std::string& ollama_base) {
  auto request = short_generation_request(model, prompt, system, ollama_base);
  if (auto* error = std::get_if<std::string>(&request)) return done(host::CommandResult::failure(*error));
  fetch_answer(std::move(std::get<AnswerRequest>(request)), /*with_retry=*/false, std::move(done));
}

void generate_short_command(host::App&, const commands::Args& args, host::Reply reply) {
  generate_short(args.text("model"), args.text("prompt"), args.opt_text("system"), std::move(reply),
                 std::string(endpoint_base("ollama")));
}

}  // namespace ai::inference
