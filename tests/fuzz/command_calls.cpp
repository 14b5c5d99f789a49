// Page calls with arbitrary names and arbitrary JSON arguments, read the way the dispatcher
// reads them but handed to a recording stub instead of the real bodies (those delete data,
// start processes and reach the network). The name lookup is exact, the readers never fail
// other than with a refusal text, and a call they accept gives the stub every declared
// parameter with the kind the table declared.

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "shell/commands/dispatcher.hpp"

namespace {

using namespace shell::commands;

// The stub body: reads back every parameter through the getter its kind calls for, as the
// real bodies do, and records what it saw.
std::size_t stub_body(const CommandSpec& spec, const Args& args) {
  std::size_t seen = 0;
  for (const Param& p : spec.params) {
    fuzz::check(args.has(p.name), "every declared parameter reaches the body", p.name);
    if (p.is_state) {
      seen += args.state<void>(p.name) != nullptr;
      continue;
    }
    switch (p.kind) {
      case ArgKind::Text: case ArgKind::Tier: case ArgKind::EditMode: seen += args.text(p.name).size(); break;
      case ArgKind::OptText: seen += args.opt_text(p.name).has_value(); break;
      case ArgKind::Bool: seen += args.flag(p.name); break;
      case ArgKind::I64: seen += args.i64(p.name) != 0; break;
      case ArgKind::U64: seen += args.u64(p.name) != 0; break;
      case ArgKind::OptU32: seen += args.opt_u32(p.name).has_value(); break;
      case ArgKind::F64: seen += args.f64(p.name) != 0; break;
      case ArgKind::Bytes: seen += args.bytes(p.name).size(); break;
      case ArgKind::TextList: seen += args.texts(p.name).size(); break;
      case ArgKind::PacketFiles:
        for (const auto& file : args.files(p.name)) seen += file.name.size() + file.contents.size();
        break;
      case ArgKind::Json: seen += args.json(p.name).size(); break;
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const InvokeHandler handler;
  const auto& table = command_table();
  fuzz::Input in(data, size);
  const std::uint8_t missing_states = in.byte();  // bit n: state kind n is not registered
  const std::uint8_t pick = in.byte();
  const std::string name(in.take(in.byte() % 40));
  const auto payload = nlohmann::json::parse(in.rest(), nullptr, /*allow_exceptions=*/false);

  // The lookup is exact and byte-wise; a name it does not know is never run.
  const CommandSpec* spec = find_command(name);
  fuzz::check(spec == nullptr || name == spec->name, "the name found is the name asked for", name);
  fuzz::check(handler.runs_as_task(name) == (spec != nullptr && spec->built() && spec->task),
              "only known, built task commands run as tasks", name);
  if (spec == nullptr) spec = &table[pick % table.size()];

  auto recorded = std::make_shared<int>(0);
  const StateLookup states = [&](StateKind kind) -> std::shared_ptr<void> {
    if (missing_states & (1u << static_cast<unsigned>(kind))) return nullptr;
    return recorded;
  };
  const auto args = read_args(spec->name, spec->params, payload, states);
  if (const auto* refusal = std::get_if<std::string>(&args)) {
    fuzz::check(!refusal->empty(), "a refusal has a text");
    return 0;
  }
  volatile std::size_t seen = stub_body(*spec, std::get<Args>(args));
  (void)seen;
  return 0;
}
