/*
 * Checks four local HTTP services in turn and reports which of them gave a 2xx status. Each check
 * runs through is_reachable, which shares a small locked state between the starting thread and the
 * engine's callbacks, so that one answer is delivered and the request is cancelled once its
 * headers are in. probe_ai_services chains the checks as nested callbacks that fill one shared
 * status, and the command turns that status into JSON.
 */
#include "ai/inference/probe.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "ai/inference/providers.hpp"
#include "net/http.hpp"

namespace ai::inference {

namespace {

// One probe request. The answer is decided by the status line, so the request is ended
// there and its body never read.
struct Probe {
  std::mutex mu;
  // Stays 0 until the starter has stored the id that start returned; on_headers reads 0 as "not
  // known yet".
  net::RequestId id = 0;
  bool answered = false;  // done has been called
  bool cancel_wanted = false;
  std::function<void(bool)> done;

  // Calls done once; later calls are ignored.
  void answer(bool reachable) {
    // The callback is moved out under the lock and run after it is released, so it can start the
    // next probe without mu being held.
    std::function<void(bool)> call;
    {
      std::lock_guard lock(mu);
      if (answered) return;
      answered = true;
      call = std::move(done);
    }
    if (call) call(reachable);
  }
};

}  // namespace

nlohmann::ordered_json to_json(const AiServiceStatus& status) {
  nlohmann::ordered_json out;
  out["ollama"] = status.ollama;
  out["litellm"] = status.litellm;
  out["searxng"] = status.searxng;
  out["comfyui"] = status.comfyui;
  return out;
}

ServiceAddresses service_addresses() {
  return {std::string(endpoint_base("ollama")), std::string(endpoint_base("litellm")),
          std::string(endpoint_base("searxng")), std::string(endpoint_base("comfyui"))};
}

void is_reachable(const std::string& address, std::function<void(bool)> done) {
  auto probe = std::make_shared<Probe>();
  probe->done = std::move(done);
  net::Request request;
  request.url = address;
  request.total_timeout = kProbeTimeout;
  net::Engine& engine = net::Engine::shared();
  net::Handlers handlers;
  // Holding the shared pointer keeps the state alive after is_reachable has returned.
  handlers.on_headers = [probe, &engine](int status, const net::Headers&) {
    probe->answer(status >= 200 && status <= 299);
    // Taken only after answer() has returned, since answer() locks the same mutex and std::mutex
    // is not recursive.
    std::lock_guard lock(probe->mu);
    if (probe->id != 0) {
      engine.cancel(probe->id);
    } else {
      probe->cancel_wanted = true;  // the id is not stored yet; the starter cancels
    }
  };
  // Covers requests that end without headers, such as a timeout. After a 200 this call comes
  // second and is ignored.
  handlers.on_done = [probe](const net::Result&) { probe->answer(false); };
  const net::RequestId id = engine.start(std::move(request), std::move(handlers));
  std::lock_guard lock(probe->mu);
  // The headers may arrive before this line runs. Under the lock, either on_headers sees the id
  // and cancels, or it has left cancel_wanted for the next line.
  probe->id = id;
  if (probe->cancel_wanted) engine.cancel(id);
}

void probe_ai_services(std::function<void(AiServiceStatus)> done, const ServiceAddresses& addresses) {
  auto status = std::make_shared<AiServiceStatus>();
  // Copied to the heap because the later steps run after the caller's reference may be gone.
  auto to = std::make_shared<ServiceAddresses>(addresses);
  // Each step starts the next from the previous one's answer, so no two probes overlap.
  auto comfyui = [status, to, done = std::move(done)](bool searxng) {
    status->searxng = searxng;
    is_reachable(to->comfyui, [status, done](bool up) {
      status->comfyui = up;
      done(*status);
    });
  };
  auto searxng = [status, to, comfyui = std::move(comfyui)](bool litellm) mutable {
    status->litellm = litellm;
    is_reachable(to->searxng, std::move(comfyui));
  };
  auto litellm = [status, to, searxng = std::move(searxng)](bool ollama) mutable {
    status->ollama = ollama;
    is_reachable(to->litellm + "/v1/models", [to, searxng = std::move(searxng)](bool models) mutable {
      // A 401 from the model list counts as no answer, so /health then decides the litellm field.
      // A 200 skips that second request and moves straight on to searxng.
      if (models) return searxng(true);
      is_reachable(to->litellm + "/health", std::move(searxng));
    });
  };
  is_reachable(addresses.ollama + "/api/tags", std::move(litellm));
}

void probe_ai_services_command(host::App&, const commands::Args&, host::Reply reply) {
  probe_ai_services([reply = std::move(reply)](AiServiceStatus status) {
    reply(host::CommandResult::success(to_json(status)));
  });
}

}  // namespace ai::inference
