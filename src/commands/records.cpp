/*
 * Lower-cases and compares names through ICU, reads bytes and packet files out of JSON, and builds
 * the JSON for dropped files and floating-point fields. read_packet_files hands each element to
 * read_packet_file, which reads the name as a string and the contents through json_to_bytes. A
 * reader that refuses returns nothing and fills the caller's `description`, which the outer
 * readers pass on unchanged; describe_json_value supplies the part saying what was found.
 */
#include "commands/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "net/base64.hpp"

namespace commands {

std::string lower_case(std::string_view text) {
  // fromUTF8 turns ill-formed sequences into U+FFFD.
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// Names differing only in case, such as README and Readme, tie here, so a set ordered by this
// would hold just one of them. Both sides are lower-cased on each call, a cost sort_by_name avoids
// by caching its keys.
bool name_less(std::string_view a, std::string_view b) { return bytes_less(lower_case(a), lower_case(b)); }

namespace {

std::string format_float(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "?";
  std::string text;
  for (const char* p = buf; p != end; ++p)
    if (*p != '+') text += *p;  // 1e20 rather than 1e+20
  // Marks a whole number as floating point: 5 becomes 5.0, while 0.5 and 1e20 stay as they are.
  // The finite test keeps inf and nan from gaining the suffix.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string quote_string(const std::string& s) {
  std::string out = "\"";
  // The loop variable must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be
  // negative, pass the c < 0x20 test and be escaped one by one.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[12];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// One byte value: an integer from 0 to 255.
std::optional<std::uint8_t> json_to_byte(const nlohmann::json& value, std::string& description) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= 255) return static_cast<std::uint8_t>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= 255) return static_cast<std::uint8_t>(n);
  } else {
    description = invalid_type(value, "u8");
    return std::nullopt;
  }
  // Only integers out of range arrive here, such as 256 or -1; 1.5 and "7" were refused above as
  // the wrong type.
  description = "invalid value: " + describe_json_value(value) + ", expected u8";
  return std::nullopt;
}

std::optional<std::string> json_to_string(const nlohmann::json& value, std::string& description) {
  if (!value.is_string()) {
    description = invalid_type(value, "a string");
    return std::nullopt;
  }
  return value.get<std::string>();
}

constexpr std::string_view kPacketFileStruct = "struct PacketFile";

std::optional<PacketFile> read_packet_file(const nlohmann::json& element, std::string& description) {
  if (element.is_array()) {
    // Read in order, as a tuple: the name is checked before the length is.
    const std::size_t n = element.size();
    auto wrong_length = [&]() -> std::optional<PacketFile> {
      description = "invalid length " + std::to_string(n) + ", expected " + std::string(kPacketFileStruct) +
                    " with 2 elements";
      return std::nullopt;
    };
    if (n == 0) return wrong_length();
    auto name = json_to_string(element[0], description);
    if (!name) return std::nullopt;
    // A lone item is read before the length is refused, so [5] is refused for the 5 and ["a"] for
    // length 1. Extra items are noticed last: ["a", [1], 2] reports length 3 only after its
    // contents were read.
    if (n == 1) return wrong_length();
    auto contents = json_to_bytes(element[1], description);
    if (!contents) return std::nullopt;
    if (n != 2) return wrong_length();
    return PacketFile{std::move(*name), std::move(*contents)};
  }
  if (element.is_object()) {
    // Members are checked as they come (sorted by key); missing ones afterwards.
    std::optional<std::string> name;
    std::optional<std::vector<std::uint8_t>> contents;
    // contents sorts before name, so when both are bad the contents error is the one returned. For
    // an empty object the checks after the loop report name first.
    for (const auto& [key, value] : element.items()) {
      if (key == "name") {
        name = json_to_string(value, description);
        if (!name) return std::nullopt;
      } else if (key == "contents") {
        contents = json_to_bytes(value, description);
        if (!contents) return std::nullopt;
      }
    }
    if (!name) {
      description = "missing field `name`";
      return std::nullopt;
    }
    if (!contents) {
      description = "missing field `contents`";
      return std::nullopt;
    }
    return PacketFile{std::move(*name), std::move(*contents)};
  }
  description = invalid_type(element, kPacketFileStruct);
  return std::nullopt;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: return "null";
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Read as unsigned because values above the signed 64-bit maximum would otherwise print as
    // negative.
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case T::string: return "string " + quote_string(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
  }
  return "null";
}

std::optional<std::vector<std::uint8_t>> json_to_bytes(const nlohmann::json& value, std::string& description) {
  // Raw bytes the page sent beside its call.
  if (value.is_binary()) return static_cast<const std::vector<std::uint8_t>&>(value.get_binary());
  // The page door's compact form: {"base64": text}, nothing else in the object.
  if (value.is_object() && value.size() == 1 && value.contains("base64") && value["base64"].is_string()) {
    auto text = net::base64_decode(value["base64"].get_ref<const std::string&>());
    if (!text) {
      description = "invalid base64 text, expected a sequence";
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(text->begin(), text->end());
  }
  // Objects that miss the compact form land here too: {"base64": 5} gives `invalid type: map,
  // expected a sequence`.
  if (!value.is_array()) {
    description = invalid_type(value, "a sequence");
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& item : value) {
    // One bad item refuses the whole list: [1, 256] returns nothing and describes the 256.
    auto b = json_to_byte(item, description);
    if (!b) return std::nullopt;
    bytes.push_back(*b);
  }
  return bytes;
}

std::optional<std::vector<PacketFile>> read_packet_files(const nlohmann::json& files, std::string& description) {
  if (!files.is_array()) {
    description = invalid_type(files, "a sequence");
    return std::nullopt;
  }
  std::vector<PacketFile> out;
  out.reserve(files.size());
  for (const auto& element : files) {
    // The description carries no element position, so the caller cannot tell from it which file
    // was refused.
    auto file = read_packet_file(element, description);
    if (!file) return std::nullopt;
    out.push_back(std::move(*file));
  }
  return out;
}

nlohmann::ordered_json to_json(const DroppedFile& file) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so these two assignments fix the key order; plain json
  // would put contents first.
  out["name"] = file.name;
  out["contents"] = nlohmann::ordered_json::binary(file.contents);
  return out;
}

nlohmann::ordered_json finite_or_null(double value) {
  // JSON has no NaN or infinity. Replacing them here means that code inspecting the value before
  // it is written already sees null.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace commands
