/*
 * Turns a model id and the settings into one destination, builds the POST that suits its wire
 * format, and carries out sends whose answer is read in one piece. A routed call goes through
 * choose_destination, then json_request with a body of the caller's making, and fetch_answer if
 * the reply is not streamed. Key problems come back as text in the variant before a request
 * exists; problems of the send arrive later as failures passed to the reply callback.
 */
#include "ai/inference/routing.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

#include "ai/inference/keys.hpp"
#include "ai/inference/providers.hpp"
#include "ai/inference/registry.hpp"

namespace ai::inference {

namespace {

std::string base_of(const BaseAddress& base, std::string_view provider) {
  return base ? base(provider) : std::string(endpoint_base(provider));
}

Destination make(WireFormat format, std::string provider, std::string base, std::string path, std::string key,
                 std::string model) {
  Destination d;
  d.format = format;
  d.provider = std::move(provider);
  // The endpoint is joined before base is moved on the next line; swapped, the path would be
  // joined to a moved-from string.
  d.endpoint = base + path;
  d.base = std::move(base);
  d.key = std::move(key);
  d.model = std::move(model);
  return d;
}

}  // namespace

std::variant<Destination, std::string> choose_destination(const ProviderSettings& settings, std::string_view model_id,
                                                          const BaseAddress& base) {
  if (auto row = find_provider_spec(model_id)) {
    std::string key = cloud_key_for(settings, *row->spec);
    if (key.empty()) return missing_key_message(*row->spec);
    // A row's endpoint is its provider's base joined with the row's path, so a given base
    // keeps the path.
    const std::string_view own_base = endpoint_base(row->spec->id);
    // The row's endpoint has to begin with own_base, because only the length is used to cut it: a
    // 20-character base and a 40-character endpoint leave the last 20 characters as the path. An
    // endpoint shorter than the base would make substr throw.
    std::string path = row->spec->endpoint.substr(own_base.size());
    return make(WireFormat::openai_compatible, row->spec->id, base_of(base, row->spec->id), std::move(path),
                std::move(key), row->model);
  }
  ModelId id = parse_model_id(model_id);
  if (id.provider == "openai") {
    std::string key = non_blank(settings.openaiKey);
    if (key.empty()) return std::string("Add an OpenAI API key in Settings → Providers.");
    return make(WireFormat::openai_compatible, id.provider, base_of(base, id.provider), "/v1/chat/completions",
                std::move(key), id.model);
  }
  if (id.provider == "gemini") {
    std::string key = non_blank(settings.geminiKey);
    if (key.empty()) return std::string("Add a Gemini API key in Settings → Providers.");
    return make(WireFormat::openai_compatible, id.provider, base_of(base, id.provider),
                "/v1beta/openai/chat/completions", std::move(key), id.model);
  }
  // No key is looked up here; the empty one makes json_request leave out the Authorization header.
  if (id.provider == "litellm") {
    return make(WireFormat::openai_compatible, id.provider, base_of(base, id.provider), "/v1/chat/completions", "",
                id.model);
  }
  if (id.provider == "anthropic") {
    std::string key = non_blank(settings.anthropicKey);
    if (key.empty()) return std::string("Add an Anthropic API key in Settings → Providers.");
    // The key is sent alone as the x-api-key value, so one that cannot be a header value is turned
    // down before a request is built.
    if (!net::is_sendable_header_value(key)) return std::string("Invalid Anthropic API key");
    return make(WireFormat::anthropic, id.provider, base_of(base, id.provider), "/v1/messages", std::move(key),
                id.model);
  }
  // Any provider not matched above falls through to Ollama, so the destination says "ollama"
  // rather than id.provider, and only the model part of the id is passed on.
  return make(WireFormat::ollama, "ollama", base_of(base, "ollama"), "/api/generate", "", id.model);
}

net::Request json_request(const Destination& destination, std::string body) {
  net::Request r;
  r.method = "POST";
  r.url = destination.endpoint;
  r.body = std::move(body);
  switch (destination.format) {
    case WireFormat::openai_compatible:
      r.headers = {{"Content-Type", "application/json"}};
      if (!destination.key.empty()) r.headers.emplace_back("Authorization", "Bearer " + destination.key);
      break;
    case WireFormat::anthropic:
      r.headers = {{"content-type", "application/json"},
                   {"x-api-key", destination.key},
                   {"anthropic-version", "2023-06-01"}};
      // The key travels in a header of its own, which a redirect to another host would carry along.
      r.max_redirects = 0;
      break;
    case WireFormat::ollama:
      r.headers = {{"Content-Type", "application/json"}};
      break;
  }
  return r;
}

KeySource keychain_keys() {
  return KeySource{[](const std::string& provider) { return get_api_key(provider); }, [] { return build_cloud_keys(); }};
}

void fetch_answer(AnswerRequest answer, bool with_retry, host::Reply done) {
  auto shared = std::make_shared<AnswerRequest>(std::move(answer));
  net::Request request = std::move(shared->request);  // the callback needs only the wording
  net::Engine::shared().send_collect(
      std::move(request),
      [shared, done = std::move(done)](net::Response response) {
        const net::Result& result = response.result;
        switch (result.end) {
          case net::Result::End::ok:
            break;
          case net::Result::End::cancelled:
            return done(host::CommandResult::failure(kGenerationCancelled));
          case net::Result::End::refused:
          case net::Result::End::blocked:
            return done(host::CommandResult::failure(result.error));
          case net::Result::End::failed:
            // The answer is read whole, so a body that broke off is no answer either.
            return done(host::CommandResult::failure(shared->unreachable + result.error));
          case net::Result::End::idle:
            return done(host::CommandResult::failure(result.message()));
        }
        // A finished exchange can still carry an error status. With refused set to "Vision request
        // failed (", a 404 gives that text, then the status text, "): " and the reply's body.
        if (result.status < 200 || result.status > 299) {
          return done(host::CommandResult::failure(shared->refused + net::status_text(result.status) +
                                                   "): " + response.body));
        }
        nlohmann::json reply;
        try {
          // An empty body does not parse either, so a 204 ends as kReplyNotJson and not as an
          // empty answer.
          reply = nlohmann::json::parse(response.body);
        } catch (const nlohmann::json::exception&) {
          // The parser's own text (an exception name, a byte offset) means nothing to a learner.
          return done(host::CommandResult::failure(kReplyNotJson));
        }
        // Anything but a string at the answer's place (missing, null, another shape) is "".
        std::string text;
        try {
          // Reading with at throws when a step of the pointer is missing, and the empty catch then
          // leaves text as "". For "/choices/0/message/content", the reply
          // {"choices":[{"message":{"content":"Hi"}}]} gives Hi, while an empty choices array
          // gives "", which is still reported as a success.
          const nlohmann::json& value = reply.at(nlohmann::json::json_pointer(shared->answer_at));
          if (value.is_string()) text = value.get<std::string>();
        } catch (const nlohmann::json::exception&) {
        }
        done(host::CommandResult::success(nlohmann::ordered_json(std::move(text))));
      },
      with_retry);
}

}  // namespace ai::inference
