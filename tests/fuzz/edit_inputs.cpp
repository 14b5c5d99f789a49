// What the page sends an edit: the mode argument as any JSON value, and a picture as any text.
// An accepted mode is one of the three names; an accepted picture has an image media type and
// bytes whose base64 is the payload exactly as sent (trimmed), so nothing is read loosely.

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "fuzz_support.hpp"
#include "images/image_edit.hpp"
#include "net/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    auto read = commands::read_args("edit_image", {commands::arg("mode", commands::ArgKind::EditMode)}, {{"mode", value}}, nullptr);
    if (auto* args = std::get_if<commands::Args>(&read)) {
      fuzz::check(images::edit_mode_named(args->text("mode")).has_value(), "one of the three modes", text);
    } else {
      fuzz::check(std::get<std::string>(read).starts_with("invalid args `mode` for command `edit_image`: "), "the reader's refusal");
    }
  }

  auto picture = images::check_edit_image_data(text);
  if (auto* image = std::get_if<images::DecodedImage>(&picture)) {
    fuzz::check(image->mime.starts_with("image/") && !image->bytes.empty(), "an image with bytes", image->mime);
    const std::string encoded = net::base64_encode(image->bytes);
    fuzz::check(text.find(encoded) != std::string::npos, "the payload is the canonical encoding", text);
  }
  return 0;
}
