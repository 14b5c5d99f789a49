// Page pictures as the page might send them: the strict base64 reader never fails badly, what
// it accepts encodes back to the same text, and what it refuses is one of its four sentences.

#include "fuzz_support.hpp"
#include "library/manuals.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view payload = library::base64_payload(text);
  fuzz::check(payload.find(',') == std::string_view::npos, "a payload without a comma", payload);
  const auto decoded = library::decode_base64(payload);
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&decoded)) {
    fuzz::check(library::encode_base64(*bytes) == payload, "canonical base64 round-trips", payload);
  } else {
    const std::string& e = std::get<library::Failure>(decoded).text;
    const bool known = e.starts_with("Invalid symbol ") || e.starts_with("Invalid input length: ") ||
                       e.starts_with("Invalid last symbol ") || e == "Invalid padding";
    fuzz::check(known, "one of the decoder's sentences", e);
  }
  library::manual_id_problem(text);
  return 0;
}
