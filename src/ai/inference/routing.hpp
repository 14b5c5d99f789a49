#pragma once
// Where a generation goes: the provider a model id names, its address, its key and the wire
// format it speaks, decided once for every generation path (streamed lessons, module text,
// vision answers); and the one-piece send that module text and vision answers share.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/inference/provider_settings.hpp"
#include "host/app.hpp"
#include "net/http.hpp"

namespace ai::inference {

enum class WireFormat { openai_compatible, anthropic, ollama };

struct Destination {
  WireFormat format = WireFormat::openai_compatible;
  std::string provider;  // the provider id of the model id ("ollama" for a local model)
  std::string base;      // the provider's base address (the Ollama messages name it)
  std::string endpoint;  // the full address of the request
  std::string key;       // trimmed; "" means no authorisation is sent
  std::string model;     // the model name the provider receives
};

// The base address of a provider; unset means endpoint_base. Tests pass their stand-in's.
using BaseAddress = std::function<std::string(std::string_view provider)>;

// The destination of the model id, or the error text of a missing key (checked before
// anything is built) or of an Anthropic key that cannot be a header value.
std::variant<Destination, std::string> choose_destination(const ProviderSettings& settings, std::string_view model_id,
                                                          const BaseAddress& base = {});

// A POST of `body` as JSON with the headers of the destination's format: a bearer key for
// OpenAI-compatible providers when there is one, Anthropic's key and version headers, none
// for Ollama.
net::Request json_request(const Destination& destination, std::string body);

// The keys of a settings load, read from the desktop keychain.
KeySource keychain_keys();

// One request whose whole answer is one text at a JSON pointer of the reply.
// The failure when a provider answers with something that is not JSON.
inline constexpr const char* kReplyNotJson = "The model's reply could not be read (it was not JSON).";

struct AnswerRequest {
  net::Request request;
  std::string unreachable;  // put before the underlying error when no answer came
  std::string refused;      // put before "{status text}): {body}" when the status is outside 200-299
  std::string answer_at;    // JSON pointer of the answer; anything but a string there is ""
};

// Sends the request (with the engine's retries when asked) and calls `done` on the engine
// thread with the answer as a JSON string or the failure text.
void fetch_answer(AnswerRequest answer, bool with_retry, host::Reply done);

}  // namespace ai::inference
