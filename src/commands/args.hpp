#pragma once
// The argument readers of the program's own commands: named arguments read from the call's
// JSON object in declared order, with the exact refusal texts, and shared states looked up
// by type.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/records.hpp"

namespace commands {

enum class ArgKind { Text, OptText, Bool, I64, U64, OptU32, F64, Bytes, TextList, PacketFiles, Json, Tier, EditMode };
enum class StateKind { App, AppDb, DevMode, McpState };

// One parameter of a command, in reading order: a named argument or a shared state.
struct Param {
  const char* name;
  bool is_state;
  ArgKind kind;
  StateKind state;
};

constexpr Param arg(const char* name, ArgKind kind) { return {name, false, kind, StateKind::App}; }
constexpr Param state(const char* name, StateKind kind) { return {name, true, ArgKind::Json, kind}; }

// What the readers produced, by parameter name. Getters assume the command declared the
// parameter with that kind (the table and the bodies are written together).
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t, std::uint32_t, double,
                             std::vector<std::uint8_t>, std::vector<std::string>, std::vector<PacketFile>,
                             nlohmann::json, std::shared_ptr<void>>;

  const std::string& text(const std::string& name) const { return std::get<std::string>(at(name)); }
  std::optional<std::string> opt_text(const std::string& name) const;
  bool flag(const std::string& name) const { return std::get<bool>(at(name)); }
  std::int64_t i64(const std::string& name) const { return std::get<std::int64_t>(at(name)); }
  std::uint64_t u64(const std::string& name) const { return std::get<std::uint64_t>(at(name)); }
  std::optional<std::uint32_t> opt_u32(const std::string& name) const;
  double f64(const std::string& name) const { return std::get<double>(at(name)); }
  const std::vector<std::uint8_t>& bytes(const std::string& name) const {
    return std::get<std::vector<std::uint8_t>>(at(name));
  }
  const std::vector<std::string>& texts(const std::string& name) const {
    return std::get<std::vector<std::string>>(at(name));
  }
  const std::vector<PacketFile>& files(const std::string& name) const {
    return std::get<std::vector<PacketFile>>(at(name));
  }
  const nlohmann::json& json(const std::string& name) const { return std::get<nlohmann::json>(at(name)); }
  template <class T>
  std::shared_ptr<T> state(const std::string& name) const {
    return std::static_pointer_cast<T>(std::get<std::shared_ptr<void>>(at(name)));
  }

  // The label of the window whose page made the call ("" when the call came from elsewhere):
  // set by the dispatcher beside the arguments, never read from them.
  std::string caller_window() const { return has(kCallerWindow) ? text(kCallerWindow) : std::string(); }
  static constexpr const char* kCallerWindow = "\x01" "caller-window";

  void set(const std::string& name, Value value) { values_[name] = std::move(value); }
  bool has(const std::string& name) const { return values_.count(name) != 0; }

 private:
  const Value& at(const std::string& name) const { return values_.at(name); }
  std::map<std::string, Value> values_;
};

// Finds a shared state by kind; nothing when it is not registered.
using StateLookup = std::function<std::shared_ptr<void>(StateKind)>;

// Reads every parameter in order; the first failure is returned as the reply's error text
// and the parameters after it are not read.
std::variant<Args, std::string> read_args(const std::string& command, const std::vector<Param>& params,
                                          const nlohmann::json& payload, const StateLookup& states);

}  // namespace commands
