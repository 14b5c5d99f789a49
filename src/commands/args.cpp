/*
 * Turns a command's JSON payload into the typed values its body reads, driven by a table of Param
 * entries. read_args walks the table in order: states come from the lookup callback, present
 * members go through convert, and the results gather in one Args. convert does not coerce between
 * strings, booleans and numbers, and it stores the variant alternative that the matching Args
 * getter asks for. A refusal comes back as text in `error`, to which read_args adds the argument
 * and command names.
 */
#include "commands/args.hpp"

#include <limits>

namespace commands {

namespace {

using nlohmann::json;

const char* const kTiers[] = {"auto", "run-and-show", "ask-first", "never"};
const char* const kEditModes[] = {"edit", "inpaint", "upscale"};

std::string invalid_type(const json& found, const std::string& expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + expected;
}

// For a value of the right JSON kind that is still unacceptable; invalid_type is for the wrong
// kind. For U64, -1 gives this one and "1" gives the other.
std::string invalid_value(const json& found, const std::string& expected) {
  return "invalid value: " + describe_json_value(found) + ", expected " + expected;
}

// Accepts only an exact, case-sensitive match. On a miss the text lists the choices in array
// order: unknown variant `cut`, expected one of `edit`, `inpaint`, `upscale`.
template <std::size_t N>
std::optional<std::string> read_variant(const json& v, const char* const (&names)[N], std::string& error,
                                        bool unit_map = false) {
  std::string expected = "one of ";
  for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
  std::string s;
  if (unit_map && v.is_object()) {
    // The other spelling of a variant without data: {"name": null}.
    if (v.size() != 1) {
      error = invalid_value(v, "a map with a single key");
      return std::nullopt;
    }
    // The size check above guarantees that begin() has an entry. The key is compared with the
    // known names only later, so {"cut": 1} is refused for its 1, not for its name.
    if (!v.begin().value().is_null()) {
      error = invalid_type(v.begin().value(), "unit");
      return std::nullopt;
    }
    s = v.begin().key();
  } else if (v.is_string()) {
    s = v.get<std::string>();
  } else {
    error = invalid_type(v, expected);
    return std::nullopt;
  }
  for (const char* known : names)
    if (s == known) return s;
  error = "unknown variant `" + s + "`, expected " + expected;
  return std::nullopt;
}

// Converts one present member; on refusal returns nothing and sets `error` to the
// reader's description of the mismatch.
std::optional<Args::Value> convert(ArgKind kind, const json& v, std::string& error) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      if (v.is_string()) return Args::Value(v.get<std::string>());
      error = invalid_type(v, "a string");
      return std::nullopt;
    case ArgKind::Bool:
      if (v.is_boolean()) return Args::Value(v.get<bool>());
      error = invalid_type(v, "a boolean");
      return std::nullopt;
    case ArgKind::I64:
      // is_number_integer is true for unsigned values too, and parsed JSON text stores 5 as
      // unsigned and -5 as signed. Positive numbers therefore usually take the branch below, whose
      // bound check stops 9223372036854775808 from wrapping to a negative.
      if (v.is_number_integer() && !v.is_number_unsigned()) return Args::Value(v.get<std::int64_t>());
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return Args::Value(static_cast<std::int64_t>(v.get<std::uint64_t>()));
        error = invalid_value(v, "i64");
        return std::nullopt;
      }
      error = invalid_type(v, "i64");
      return std::nullopt;
    case ArgKind::U64:
      if (v.is_number_unsigned()) return Args::Value(v.get<std::uint64_t>());
      if (v.is_number_integer()) {
        error = invalid_value(v, "u64");  // negative
        return std::nullopt;
      }
      error = invalid_type(v, "u64");
      return std::nullopt;
    case ArgKind::OptU32:
      // Null does not get here from read_args, which has already stored it as absent. 4294967295
      // passes, 4294967296 is an invalid value and 1.5 an invalid type.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return Args::Value(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
      if (v.is_number_integer()) {
        error = invalid_value(v, "u32");  // negative or too large
        return std::nullopt;
      }
      error = invalid_type(v, "u32");
      return std::nullopt;
    case ArgKind::F64:
      if (v.is_number()) return Args::Value(v.get<double>());
      error = invalid_type(v, "f64");
      return std::nullopt;
    case ArgKind::Bytes:
      if (auto bytes = json_to_bytes(v, error)) return Args::Value(std::move(*bytes));
      return std::nullopt;
    case ArgKind::TextList: {
      if (!v.is_array()) {
        error = invalid_type(v, "a sequence");
        return std::nullopt;
      }
      std::vector<std::string> texts;
      for (const auto& item : v) {
        if (!item.is_string()) {
          error = invalid_type(item, "a string");
          return std::nullopt;
        }
        texts.push_back(item.get<std::string>());
      }
      return Args::Value(std::move(texts));
    }
    case ArgKind::PacketFiles:
      if (auto files = read_packet_files(v, error)) return Args::Value(std::move(*files));
      return std::nullopt;
    case ArgKind::Json:
      // A long list of byte values the page door sent as raw bytes reads as the list it was.
      if (v.is_binary()) return Args::Value(bytes_to_json(v.get_binary()));
      // Json is not an optional kind, so an explicit null is kept as a JSON null while a missing
      // key is refused.
      return Args::Value(v);
    case ArgKind::Tier:
      if (auto s = read_variant(v, kTiers, error)) return Args::Value(*s);
      return std::nullopt;
    case ArgKind::EditMode:
      if (auto s = read_variant(v, kEditModes, error, true)) return Args::Value(*s);
      return std::nullopt;
  }
  error = "unknown argument kind";
  return std::nullopt;
}

bool optional_kind(ArgKind kind) { return kind == ArgKind::OptText || kind == ArgKind::OptU32; }

}  // namespace

// The monostate that read_args stores for a missing or null argument becomes nullopt. A name that
// was never set throws std::out_of_range from at() instead.
std::optional<std::string> Args::opt_text(const std::string& name) const {
  const auto& v = at(name);
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  return std::nullopt;
}

std::optional<std::uint32_t> Args::opt_u32(const std::string& name) const {
  const auto& v = at(name);
  if (std::holds_alternative<std::uint32_t>(v)) return std::get<std::uint32_t>(v);
  return std::nullopt;
}

std::variant<Args, std::string> read_args(const std::string& command, const std::vector<Param>& params,
                                          const json& payload, const StateLookup& states) {
  Args args;
  auto prefix = [&](const char* key) { return "invalid args `" + std::string(key) + "` for command `" + command + "`: "; };
  for (const Param& p : params) {
    if (p.is_state) {
      // An empty callback counts as finding nothing, because calling it would throw. Args::state
      // later casts the type-erased pointer back unchecked, so the lookup must return the type the
      // command body asks for.
      std::shared_ptr<void> found = states ? states(p.state) : nullptr;
      if (!found) {
        return "state not managed for field `" + std::string(p.name) + "` on command `" + command +
               "`. You must call `.manage()` before using this command";
      }
      args.set(p.name, std::move(found));
      continue;
    }
    // A payload that is not an object has no members, so a command with only optional arguments
    // still succeeds on null. Testing `absent` first keeps `it` from being dereferenced when there
    // is no member.
    auto it = payload.is_object() ? payload.find(p.name) : payload.end();
    bool absent = !payload.is_object() || it == payload.end();
    if (absent || (it->is_null() && optional_kind(p.kind))) {
      if (optional_kind(p.kind)) {
        args.set(p.name, std::monostate{});
        continue;
      }
      return prefix(p.name) + "command " + command + " missing required key " + p.name;
    }
    std::string error;
    // A null for a required kind other than Json is refused here as a type mismatch, such as
    // `invalid type: null, expected a string`.
    auto value = convert(p.kind, *it, error);
    if (!value) return prefix(p.name) + error;
    args.set(p.name, std::move(*value));
  }
  return args;
}

}  // namespace commands
