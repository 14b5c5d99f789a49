#include "ai/inference/streaming.hpp"

#include <memory>
#include <atomic>
#include <optional>
#include <variant>
#include <vector>

#include "ai/inference/provider_settings.hpp"
#include "ai/inference/providers.hpp"
#include "ai/inference/registry.hpp"
#include "ai/inference/routing.hpp"
#include "net/http.hpp"
#include "net/streams.hpp"

namespace ai::inference {

namespace {

using nlohmann::json;

// One chosen route: where the request goes and how its failures are worded.
struct Route {
  net::Request request;
  net::StreamFormat format = net::StreamFormat::openai_compatible;
  std::string unreachable;  // "Could not reach …: " before the underlying error
  std::string refused;      // "… failed (" before the status text
  std::string model_name;
};

// Chooses the request for the model id; an error text when a key is missing or unusable.
std::variant<Route, std::string> choose_route(const ProviderSettings& settings, const std::string& model_id,
                                              const std::string& prompt) {
  const std::string system = model_prompt_for(settings, model_id);
  auto chosen = choose_destination(settings, model_id);
  if (auto* error = std::get_if<std::string>(&chosen)) return *error;
  const Destination& d = std::get<Destination>(chosen);
  Route r;
  r.model_name = d.model;
  switch (d.format) {
    case WireFormat::openai_compatible:
      r.request = json_request(
          d, json{{"messages", build_chat_messages(system, prompt)}, {"model", d.model}, {"stream", true}}.dump());
      r.format = net::StreamFormat::openai_compatible;
      r.unreachable = "Could not reach " + d.endpoint + ": ";
      r.refused = "Generate failed (";
      break;
    case WireFormat::anthropic: {
      json body{{"max_tokens", 4096},
                {"messages", json::array({{{"role", "user"}, {"content", prompt}}})},
                {"model", d.model},
                {"stream", true}};
      if (!trim_white_space(system).empty()) body["system"] = system;
      r.request = json_request(d, body.dump());
      r.format = net::StreamFormat::anthropic;
      r.unreachable = "Could not reach Anthropic: ";
      r.refused = "Anthropic generate failed (";
      break;
    }
    case WireFormat::ollama: {
      json options = with_num_ctx(json{{"temperature", 0.8}}, num_ctx(settings));
      r.request = json_request(d, build_ollama_generate_body(d.model, prompt, system, options).dump());
      r.format = net::StreamFormat::ollama;
      r.unreachable = "Could not reach Ollama at " + d.base + ": ";
      r.refused = "Ollama generate failed (";
      break;
    }
  }
  return r;
}

// What one running generation keeps between engine callbacks (all on the engine thread).
struct Stream {
  host::App* app = nullptr;
  std::string job_id;
  std::shared_ptr<GenerationJob> job;
  std::shared_ptr<StreamRegistry> registry;
  host::Reply reply;
  Route route;
  net::ProviderStreamReader reader{net::StreamFormat::openai_compatible};
  int status = 0;
  std::string error_body;  // the body of a refused request, for its message
  bool any_text = false;
  std::optional<host::CommandResult> ended;  // decided by the stream itself (end marker, error event)
  std::atomic<net::RequestId> request{0};
  std::uint64_t subscription = 0;
  bool finished = false;

  void finish(const host::CommandResult& result) {
    if (finished) return;
    finished = true;
    job->notifier.unsubscribe(subscription);
    unregister_generation(*registry, job_id);
    reply(result);
  }
};

bool success_status(int status) { return status >= 200 && status <= 299; }

void on_body(const std::shared_ptr<Stream>& s, std::string_view bytes) {
  if (s->ended) return;
  if (!success_status(s->status)) {
    s->error_body.append(bytes);
    return;
  }
  std::vector<net::StreamOutcome> outcomes;
  s->reader.feed(bytes, outcomes);
  for (const auto& o : outcomes) {
    if (s->ended) break;
    switch (o.kind) {
      case net::StreamOutcome::Kind::text:
        s->any_text = true;
        s->app->emit("llm-token", nlohmann::ordered_json{{"jobId", s->job_id}, {"text", o.text}});
        break;
      case net::StreamOutcome::Kind::provider_error:
        // Before any text the error is the answer; after some text the lesson ends there and
        // the page's continuation judges it.
        s->ended = s->any_text ? host::CommandResult::success()
                               : host::CommandResult::failure("The model answered with an error: " + o.text);
        break;
      case net::StreamOutcome::Kind::stats:
        s->app->emit("llm-stats", net::llm_stats_payload(s->job_id, s->route.model_name, o.stats));
        break;
      case net::StreamOutcome::Kind::end:
        s->ended = host::CommandResult::success();
        break;
    }
  }
  if (s->ended) net::Engine::shared().cancel(s->request);  // nothing after the end is read
}

void on_done(const std::shared_ptr<Stream>& s, const net::Result& result) {
  if (s->ended) return s->finish(*s->ended);
  switch (result.end) {
    case net::Result::End::cancelled:
      return s->finish(host::CommandResult::failure(kGenerationCancelled));
    case net::Result::End::idle:
      return s->finish(host::CommandResult::failure(std::string(net::kIdleMessage)));
    case net::Result::End::refused:
    case net::Result::End::blocked:
      return s->finish(host::CommandResult::failure(result.error));
    case net::Result::End::failed:
      // No response at all, or a body that broke off while being read.
      return s->finish(host::CommandResult::failure(result.status == 0 ? s->route.unreachable + result.error : result.error));
    case net::Result::End::ok:
      break;
  }
  if (!success_status(result.status)) {
    return s->finish(host::CommandResult::failure(s->route.refused + net::status_text(result.status) + "): " + s->error_body));
  }
  s->finish(host::CommandResult::success());
}

}  // namespace

json build_chat_messages(const std::string& system, const std::string& prompt) {
  json messages = json::array();
  if (!trim_white_space(system).empty()) messages.push_back({{"content", system}, {"role", "system"}});
  messages.push_back({{"content", prompt}, {"role", "user"}});
  return messages;
}

json build_ollama_generate_body(const std::string& model, const std::string& prompt, const std::string& system,
                                const json& options) {
  json body{{"keep_alive", "30m"}, {"model", model}, {"options", options}, {"prompt", prompt}, {"stream", true}};
  if (!trim_white_space(system).empty()) body["system"] = system;
  return body;
}

void generate_lesson_stream_command(host::App& app, const commands::Args& args, host::Reply reply) {
  const std::string& prompt = args.text("prompt");
  const std::string& model = args.text("model");
  if (trim_white_space(model).empty()) return reply(host::CommandResult::failure("Select a model first."));
  auto job_id_arg = args.opt_text("jobId");
  std::string job_id = job_id_arg && !trim_white_space(*job_id_arg).empty() ? *job_id_arg : "default";

  auto s = std::make_shared<Stream>();
  s->app = &app;
  s->job_id = job_id;
  s->registry = app.state<StreamRegistry>();
  s->reply = std::move(reply);
  s->job = register_generation(*s->registry, job_id);

  auto route = choose_route(load_provider_settings(app, keychain_keys()), model, prompt);
  if (auto* error = std::get_if<std::string>(&route)) return s->finish(host::CommandResult::failure(*error));
  s->route = std::move(std::get<Route>(route));
  s->reader = net::ProviderStreamReader(s->route.format);
  // A lesson has no limit on its length, only on silence: 420 s before the first piece (a
  // local model may be loading), 90 s between pieces.
  s->route.request.idle_before_first_piece = std::chrono::seconds(420);
  s->route.request.idle_between_pieces = std::chrono::seconds(90);

  if (s->job->cancelled) return s->finish(host::CommandResult::failure(kGenerationCancelled));
  net::Handlers handlers;
  handlers.on_headers = [s](int status, const net::Headers&) { s->status = status; };
  handlers.on_data = [s](std::string_view bytes) { on_body(s, bytes); };
  handlers.on_done = [s](const net::Result& result) { on_done(s, result); };

  // A cancel ends the request at once, whether it is connecting, pausing between attempts
  // or streaming: the engine closes the connection and reports the request cancelled.
  s->request = net::Engine::shared().send_with_retry(s->route.request, std::move(handlers));
  std::weak_ptr<Stream> weak = s;
  s->subscription = s->job->notifier.subscribe([weak] {
    if (auto live = weak.lock()) net::Engine::shared().cancel(live->request);
  });
  if (s->job->cancelled) net::Engine::shared().cancel(s->request);
}

}  // namespace ai::inference
