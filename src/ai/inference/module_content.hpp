#pragma once
// Module text: the page's finished prompt goes to the provider the model id names and the
// whole answer comes back as one text. No events, no registry, no cancellation; each attempt
// may take 180 s and the engine retries busy or unreachable providers.

#include <chrono>
#include <string>
#include <variant>

#include "ai/inference/provider_settings.hpp"
#include "ai/inference/routing.hpp"
#include "host/app.hpp"
#include "commands/args.hpp"

namespace ai::inference {

inline constexpr std::chrono::seconds kModuleAttemptLimit{180};

// The request for one module text, or the error text of a blank model or a missing or
// unusable key. The prompt is sent unchanged; the settings add the per-model system text
// and, for a local model, the context length.
std::variant<AnswerRequest, std::string> module_text_request(const ProviderSettings& settings,
                                                             const std::string& prompt, const std::string& model_id,
                                                             const BaseAddress& base = {});

// The body of the command: calls `done` (on the engine thread, or at once for an early
// failure) with the answer as a JSON string or the failure text.
void generate_module_text(const ProviderSettings& settings, const std::string& prompt, const std::string& model_id,
                          host::Reply done, const BaseAddress& base = {});

// The command (a task): reads the settings afresh and answers through `reply`.
void generate_module_content_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace ai::inference
