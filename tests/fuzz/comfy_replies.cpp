// ComfyUI replies as a local server might send them: a history body, a checkpoint listing, a
// node listing or an upload answer. Whatever arrives, the readers give a picture whose /view
// address stays a query of percent-encoded values, checkpoint names that were strings of the
// reply, and an upload reference or one of the upload's sentences.

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "images/comfy.hpp"
#include "images/image_edit.hpp"

namespace {

bool plain_query_value(std::string_view text) {
  for (char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~' || c == '%';
    if (!unreserved) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  const nlohmann::json entry = doc.is_discarded() ? nlohmann::json(nullptr) : doc;

  for (const nlohmann::json* candidate : {&entry, entry.is_object() && entry.size() == 1 ? &entry.begin().value() : &entry}) {
    if (auto image = images::parse_comfy_history(*candidate)) {
      const std::string url = images::comfy_view_url("http://h", *image);
      const std::string query = url.substr(std::string("http://h/view?").size());
      std::size_t fields = 0;
      for (std::size_t start = 0; start <= query.size(); ++fields) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string_view field = std::string_view(query).substr(start, end - start);
        const auto eq = field.find('=');
        fuzz::check(eq != std::string_view::npos && plain_query_value(field.substr(eq + 1)), "a percent-encoded value", url);
        start = end + 1;
      }
      fuzz::check(fields == 3, "three query fields", url);
      const std::string mime = images::comfy_mime_type(image->filename);
      fuzz::check(mime == "image/png" || mime == "image/jpeg" || mime == "image/webp", "one of three media types", mime);
    }
  }

  if (auto names = images::read_checkpoint_list(body)) {
    fuzz::check(!names->empty() && doc.is_array() && names->size() == doc.size(), "every item of a usable list");
  }
  const auto listed = images::read_object_info_checkpoints(entry);
  if (!listed.empty()) fuzz::check(entry.is_object(), "names only from an object");

  images::ComfyReply reply;
  reply.result.address = "http://h/upload/image";
  reply.body = body;
  auto stored = images::read_upload_reply(reply);
  if (auto* ref = std::get_if<images::StoredImage>(&stored)) {
    fuzz::check(doc.is_object() && doc.contains("name"), "a reference only from a named answer", ref->reference);
  }
  return 0;
}
