/*
 * Answers a question about one picture in a single non-streamed request. A call is checked for a
 * model, for vision support and for a usable key, in that order; then the picture text is split
 * from any data-URL header, its type is worked out, and a body in the destination's wire format is
 * built. With the body goes the JSON pointer at which that format puts its answer, so fetch_answer
 * reads the different replies in the same way.
 */
#include "ai/inference/vision.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <utility>

#include "ai/inference/providers.hpp"
#include "net/base64.hpp"

namespace ai::inference {

namespace {

using nlohmann::json;

constexpr const char* kSelectModel = "Select a model first.";

// Enough decoded bytes for every signature below (WebP needs 12).
constexpr std::size_t kSniffBytes = 12;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

json openai_compatible_body(const std::string& model, const std::string& prompt, const std::string& system,
                            const Picture& picture) {
  json messages = json::array();
  if (!trim_white_space(system).empty()) messages.push_back({{"content", system}, {"role", "system"}});
  // The picture travels as a data URL rebuilt from media_type and data, since picture_text has
  // already cut off any header the caller sent.
  json content = json::array(
      {{{"text", prompt}, {"type", "text"}},
       {{"image_url", {{"url", "data:" + picture.media_type + ";base64," + picture.data}}}, {"type", "image_url"}}});
  messages.push_back({{"content", std::move(content)}, {"role", "user"}});
  return json{{"messages", std::move(messages)}, {"model", model}, {"stream", false}};
}

json anthropic_body(const std::string& model, const std::string& prompt, const std::string& system,
                    const Picture& picture) {
  // The picture comes before the question.
  json content = json::array(
      {{{"source", {{"data", picture.data}, {"media_type", picture.media_type}, {"type", "base64"}}}, {"type", "image"}},
       {{"text", prompt}, {"type", "text"}}});
  json body{{"max_tokens", 2048},
            {"messages", json::array({{{"content", std::move(content)}, {"role", "user"}}})},
            {"model", model}};
  if (!trim_white_space(system).empty()) body["system"] = system;
  return body;
}

// The picture's media_type is not used here: images takes bare base64 text without a data-URL
// header.
json ollama_body(const std::string& model, const std::string& prompt, const std::string& system,
                 const Picture& picture) {
  // No context length: the server's own is enough for one question about one picture.
  json body{{"images", json::array({picture.data})},
            {"model", model},
            {"options", {{"temperature", 0.2}}},
            {"prompt", prompt},
            {"stream", false}};
  if (!trim_white_space(system).empty()) body["system"] = system;
  return body;
}

}  // namespace

std::string picture_text(std::string_view image_base64) {
  // A comma is not part of the base64 alphabet, so the last one marks the end of a data-URL
  // header: "data:image/png;base64,AAAA" gives "AAAA". Text without a comma is returned whole, and
  // text ending in one gives "".
  auto comma = image_base64.rfind(',');
  return std::string(comma == std::string_view::npos ? image_base64 : image_base64.substr(comma + 1));
}

std::optional<std::string> sniff_media_type(std::string_view base64) {
  const std::string head = net::base64_decode_prefix(base64, kSniffBytes);
  // Here substr stops at the end of head, so data shorter than a signature compares unequal and
  // simply does not match.
  auto starts = [&](std::string_view magic) { return std::string_view(head).substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold a length that differs between pictures, so they are skipped
  // and the type at 8 to 11 is compared. The size check has to come first, since substr(8, 4)
  // throws on a head shorter than 8 bytes.
  if (head.size() >= 12 && starts("RIFF") && std::string_view(head).substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::optional<std::string> data_url_media_type(std::string_view image_base64) {
  auto comma = image_base64.rfind(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string header = lower_ascii(trim_white_space(image_base64.substr(0, comma)));
  if (header.rfind("data:", 0) != 0) return std::nullopt;
  std::string_view rest = std::string_view(header).substr(5);
  // For "Data:Image/JPG;base64" the lower-cased header without "data:" is "image/jpg;base64", and
  // the part before the semicolon, "image/jpg", becomes "image/jpeg" below. With no semicolon find
  // returns npos, so the whole rest is the label.
  std::string label = trim_white_space(rest.substr(0, rest.find(';')));
  if (label == "image/jpg") label = "image/jpeg";
  if (label == "image/png" || label == "image/jpeg" || label == "image/gif" || label == "image/webp") return label;
  return std::nullopt;
}

Picture read_picture(std::string_view image_base64) {
  Picture picture;
  picture.data = picture_text(image_base64);
  // The bytes outrank the label: JPEG data labelled image/png is sent as image/jpeg. The label
  // counts only when no signature matches, and PNG is the fallback when the label is missing or
  // not one of the accepted types.
  if (auto sniffed = sniff_media_type(picture.data)) {
    picture.media_type = *sniffed;
  } else if (auto labelled = data_url_media_type(image_base64)) {
    picture.media_type = *labelled;
  } else {
    picture.media_type = "image/png";
  }
  return picture;
}

std::variant<AnswerRequest, std::string> vision_request(const ProviderSettings& settings, const std::string& model_id,
                                                        const std::string& prompt, const std::string& system,
                                                        std::string_view image_base64, const BaseAddress& base) {
  if (trim_white_space(model_id).empty()) return std::string(kSelectModel);
  const ModelId id = parse_model_id(model_id);
  // This comes before choose_destination, so a model without vision gets this message even when
  // its key is missing too.
  if (!supports_vision(id.provider, id.model)) return std::string(kNoVisionMessage);
  auto chosen = choose_destination(settings, model_id, base);
  if (auto* error = std::get_if<std::string>(&chosen)) return *error;
  const Destination& d = std::get<Destination>(chosen);
  const Picture picture = read_picture(image_base64);

  AnswerRequest a;
  switch (d.format) {
    case WireFormat::openai_compatible:
      a.request = json_request(d, openai_compatible_body(d.model, prompt, system, picture).dump());
      a.unreachable = "Could not reach " + d.endpoint + ": ";
      a.refused = "Vision request failed (";
      a.answer_at = "/choices/0/message/content";
      break;
    case WireFormat::anthropic:
      a.request = json_request(d, anthropic_body(d.model, prompt, system, picture).dump());
      a.unreachable = "Could not reach Anthropic: ";
      a.refused = "Anthropic vision request failed (";
      // Only the first content block is read; if it holds no text, fetch_answer reports "" as a
      // success.
      a.answer_at = "/content/0/text";
      break;
    case WireFormat::ollama:
      a.request = json_request(d, ollama_body(d.model, prompt, system, picture).dump());
      a.unreachable = "Could not reach Ollama at " + d.base + ": ";
      a.refused = "Ollama generate failed (";
      a.answer_at = "/response";
      break;
  }
  // The limit is set after the switch because the cases assign a.request as a whole and would
  // overwrite one set earlier.
  a.request.total_timeout = kVisionRequestLimit;
  return a;
}

void answer_about_image(const ProviderSettings& settings, const std::string& model_id, const std::string& prompt,
                        const std::string& system, std::string_view image_base64, host::Reply done,
                        const BaseAddress& base) {
  auto request = vision_request(settings, model_id, prompt, system, image_base64, base);
  if (auto* error = std::get_if<std::string>(&request)) return done(host::CommandResult::failure(*error));
  // One request per question: a picture answer is not worth minutes of retries.
  fetch_answer(std::move(std::get<AnswerRequest>(request)), /*with_retry=*/false, std::move(done));
}

void generate_vision_answer_command(host::App& app, const commands::Args& args, host::Reply reply) {
  const std::string& model = args.text("model");
  const std::string& prompt = args.text("prompt");
  const std::string& system = args.text("system");
  const std::string& image = args.text("imageBase64");
  // A blank model is refused before the settings or the keychain are read.
  if (trim_white_space(model).empty()) return reply(host::CommandResult::failure(kSelectModel));
  // The picture is copied into the request body before answer_about_image returns, so the view of
  // image is no longer needed while the request is under way.
  answer_about_image(load_provider_settings(app, keychain_keys()), model, prompt, system, image, std::move(reply));
}

}  // namespace ai::inference
