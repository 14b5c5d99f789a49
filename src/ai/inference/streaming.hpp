#pragma once
// Streamed lessons: the prompt goes to the provider the model id names, every piece of the
// answer goes to the pages as an llm-token event at once, and the command's own reply only
// says how the generation ended.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "host/app.hpp"
#include "commands/args.hpp"

namespace ai::inference {

// The chat messages of an OpenAI-compatible request: the system text first when it is not
// blank, then the prompt.
nlohmann::json build_chat_messages(const std::string& system, const std::string& prompt);
// Ollama's generate request; `stream` is true (module text sets it to false).
nlohmann::json build_ollama_generate_body(const std::string& model, const std::string& prompt, const std::string& system,
                                          const nlohmann::json& options);

// The command (a task): answers through `reply` once the generation has ended.
void generate_lesson_stream_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace ai::inference
