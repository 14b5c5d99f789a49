#pragma once
// Vision answers: one prompt about one picture, sent once (no retry) to a vision-capable
// model, the whole answer back as one text. LiteLLM and models that cannot read pictures are
// refused before any request.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/inference/provider_settings.hpp"
#include "ai/inference/routing.hpp"
#include "host/app.hpp"
#include "commands/args.hpp"

namespace ai::inference {

inline constexpr std::chrono::seconds kVisionRequestLimit{90};

// The picture as providers receive it.
struct Picture {
  std::string data;        // base64, without any data-URL header
  std::string media_type;  // image/png, image/jpeg, image/gif or image/webp
  bool operator==(const Picture&) const = default;
};

// The part after the last comma when there is one (a data URL loses its header), else the
// whole text.
std::string picture_text(std::string_view image_base64);

// The type the picture's first bytes show (PNG, JPEG, GIF, WebP); nothing for anything else
// or for text that does not decode.
std::optional<std::string> sniff_media_type(std::string_view base64);

// The type a data URL's label names ("data:image/jpeg;base64,…"), when it is one of the four
// picture types providers take; nothing otherwise.
std::optional<std::string> data_url_media_type(std::string_view image_base64);

// The picture text labelled by its first bytes, else by its data-URL label, else as PNG.
Picture read_picture(std::string_view image_base64);

// The request for one vision answer, or the error text of a blank model, a model that cannot
// read pictures, or a missing or unusable key.
std::variant<AnswerRequest, std::string> vision_request(const ProviderSettings& settings, const std::string& model_id,
                                                        const std::string& prompt, const std::string& system,
                                                        std::string_view image_base64, const BaseAddress& base = {});

// The body of the command: calls `done` (on the engine thread, or at once for an early
// failure) with the answer as a JSON string or the failure text.
void answer_about_image(const ProviderSettings& settings, const std::string& model_id, const std::string& prompt,
                        const std::string& system, std::string_view image_base64, host::Reply done,
                        const BaseAddress& base = {});

// The command (a task): reads the settings afresh and answers through `reply`.
void generate_vision_answer_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace ai::inference
