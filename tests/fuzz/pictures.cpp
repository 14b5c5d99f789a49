// Pictures handed over as base64 (with or without a data-URL label, with line breaks) and
// bytes handed over as JSON: the sniffer names a type exactly when the decoded bytes begin
// with its signature, a picture always has one of the four types and base64 without its
// label, and the JSON byte readers take exactly arrays of 0 to 255.

#include <nlohmann/json.hpp>

#include "ai/inference/vision.hpp"
#include "commands/records.hpp"
#include "net/base64.hpp"
#include "fuzz_support.hpp"

namespace {

std::string base64(std::string_view bytes, std::string_view breaks) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t next_break = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    if (next_break < breaks.size() && static_cast<std::uint8_t>(breaks[next_break]) % 4 == 0) out += "\r\n";
    ++next_break;
  }
  return out;
}

std::optional<std::string> signature_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ai::inference;
  fuzz::Input in(data, size);
  const auto breaks = in.take(in.byte() % 8);
  const auto rest = in.rest();

  // The bytes themselves, encoded: the sniffer sees what the signature says.
  const std::string encoded = base64(rest.substr(0, 16), breaks);
  fuzz::check(sniff_media_type(encoded) == signature_type(rest.substr(0, 16)), "the sniffer reads the signature", encoded);

  // The text as handed over.
  const Picture picture = read_picture(rest);
  fuzz::check(picture.media_type == "image/png" || picture.media_type == "image/jpeg" ||
                  picture.media_type == "image/gif" || picture.media_type == "image/webp",
              "one of the four types", picture.media_type);
  fuzz::check(picture.data.find(',') == std::string::npos && rest.ends_with(picture.data), "base64 without its label",
              picture.data);
  (void)data_url_media_type(rest);

  const auto json = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
  std::string description;
  if (const auto bytes = commands::json_to_bytes(json, description)) {
    // The door's compact form reads back to the very text (one text per byte list).
    const bool compact = json.is_object();
    fuzz::check(compact ? json["base64"] == net::base64_encode(std::span<const unsigned char>(*bytes)) : commands::bytes_to_json(*bytes) == json,
                "the bytes are the array or the base64 text read", rest);
  } else {
    fuzz::check(!description.empty(), "a refusal says what was found");
  }
  std::string files_description;
  if (!commands::read_packet_files(json, files_description)) {
    fuzz::check(!files_description.empty(), "a refused packet says what was found");
  }
  return 0;
}
