#pragma once
// One short, non-streamed answer from the local Ollama server for small jobs (flashcards,
// study calendars, margin comments). The model name goes to Ollama as given: no settings are
// read and the id is never routed to another provider.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "ai/inference/routing.hpp"
#include "host/app.hpp"
#include "commands/args.hpp"

namespace ai::inference {

// The whole request, from connecting to the end of the body; sent once, never retried.
inline constexpr std::chrono::seconds kShortGenerationLimit{45};

// The request body (keys in ascending order); `system` only when it is not blank.
nlohmann::json short_generation_body(const std::string& model, const std::string& prompt,
                                     const std::optional<std::string>& system);

// The request to Ollama at `ollama_base`, or the text of a blank model.
std::variant<AnswerRequest, std::string> short_generation_request(const std::string& model, const std::string& prompt,
                                                                  const std::optional<std::string>& system,
                                                                  const std::string& ollama_base);

// Calls `done` with the answer as a JSON string or the failure text.
void generate_short(const std::string& model, const std::string& prompt, const std::optional<std::string>& system,
                    host::Reply done, const std::string& ollama_base);

// The command (a task).
void generate_short_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace ai::inference
