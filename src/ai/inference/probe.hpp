#pragma once
// Which local AI services answer: Ollama, LiteLLM, SearXNG and ComfyUI, each asked once,
// one after the other. The program only attaches to services that already run; nothing here
// starts one.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "host/app.hpp"
#include "commands/args.hpp"

namespace ai::inference {

struct AiServiceStatus {
  bool ollama = false;
  bool litellm = false;
  bool searxng = false;
  bool comfyui = false;
  bool operator==(const AiServiceStatus&) const = default;
};

nlohmann::ordered_json to_json(const AiServiceStatus& status);

// Each request's whole limit, from connecting until the response arrives.
inline constexpr std::chrono::milliseconds kProbeTimeout{1200};

// The base addresses of the four services; the fixed loopback ports unless redirected.
struct ServiceAddresses {
  std::string ollama;
  std::string litellm;
  std::string searxng;
  std::string comfyui;
};
ServiceAddresses service_addresses();

// GET without headers or body; true only when a response with a status from 200 to 299
// arrives within the limit. The body is not read. `done` runs on the engine thread.
void is_reachable(const std::string& address, std::function<void(bool)> done);

// The four probes strictly in turn; LiteLLM's health path is asked only when its model list
// did not answer. Never fails.
void probe_ai_services(std::function<void(AiServiceStatus)> done, const ServiceAddresses& addresses = service_addresses());

// The command (a task).
void probe_ai_services_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace ai::inference
