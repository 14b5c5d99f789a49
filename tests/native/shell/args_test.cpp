/*
 * Checks how command arguments are read from a JSON payload against a declared parameter list, and
 * how commands are looked up by name. The first test sends one parameter at a time through
 * `refusal`, which reduces the outcome to its error text, and compares that text word for word.
 * The second calls read_args directly with several parameters, because there the order of reading
 * and the state lookups matter. The last test walks the shared command table and compares it with
 * what InvokeHandler says about task commands.
 */
#include <gtest/gtest.h>

#include <limits>

#include "commands/args.hpp"
#include "shell/commands/dispatcher.hpp"

using namespace commands;
using namespace shell::commands;
using nlohmann::json;

namespace {

// Returns the error text of a read, or an empty string when the payload was accepted. The lookup
// hands out a non-null dummy for any state, so a refusal here comes from the payload and not from
// missing state.
std::string refusal(const std::string& command, const std::vector<Param>& params, const json& payload) {
  auto read = read_args(command, params, payload, [](StateKind) { return std::make_shared<int>(0); });
  auto* error = std::get_if<std::string>(&read);
  return error != nullptr ? *error : std::string();
}

TEST(ArgumentReaders, RefusalTexts) {
  // Two kinds of refusal are kept apart: "invalid type" for the wrong JSON type, and "invalid
  // value" for an integer outside the range. For example 9223372036854775808 is one above the
  // largest i64, and 4294967296 is one above the largest u32. A float such as 5.0 is refused for
  // integer kinds even though it is whole, while F64 accepts the integer 5. Optional kinds take
  // both a missing key and null; Json takes null but still needs the key.
  struct Case {
    ArgKind kind;
    json payload;  // the member under key "v", or no member when discarded
    const char* expected;  // "" when accepted
  } cases[] = {
      {ArgKind::Text, json::object(), "invalid args `v` for command `cmd`: command cmd missing required key v"},
      {ArgKind::Text, {{"v", nullptr}}, "invalid args `v` for command `cmd`: invalid type: null, expected a string"},
      {ArgKind::Text, {{"v", 5}}, "invalid args `v` for command `cmd`: invalid type: integer `5`, expected a string"},
      {ArgKind::Text, {{"v", "x"}}, ""},
      {ArgKind::OptText, json::object(), ""},
      {ArgKind::OptText, {{"v", nullptr}}, ""},
      {ArgKind::OptText, {{"v", true}}, "invalid args `v` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {ArgKind::I64, {{"v", 5}}, ""},
      {ArgKind::I64, {{"v", -5}}, ""},
      {ArgKind::I64, json::parse(R"({"v": 5.0})"), "invalid args `v` for command `cmd`: invalid type: floating point `5.0`, expected i64"},
      {ArgKind::I64, json::parse(R"({"v": 9223372036854775808})"),
       "invalid args `v` for command `cmd`: invalid value: integer `9223372036854775808`, expected i64"},
      {ArgKind::U64, {{"v", -1}}, "invalid args `v` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {ArgKind::U64, json::parse(R"({"v": 18446744073709551615})"), ""},
      {ArgKind::OptU32, json::object(), ""},
      {ArgKind::OptU32, {{"v", nullptr}}, ""},
      {ArgKind::OptU32, {{"v", 4294967295u}}, ""},
      {ArgKind::OptU32, {{"v", -1}}, "invalid args `v` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {ArgKind::OptU32, json::parse(R"({"v": 4294967296})"),
       "invalid args `v` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {ArgKind::OptU32, json::parse(R"({"v": 5.0})"), "invalid args `v` for command `cmd`: invalid type: floating point `5.0`, expected u32"},
      {ArgKind::F64, {{"v", 5}}, ""},
      {ArgKind::F64, {{"v", "5"}}, "invalid args `v` for command `cmd`: invalid type: string \"5\", expected f64"},
      {ArgKind::Bool, {{"v", 1}}, "invalid args `v` for command `cmd`: invalid type: integer `1`, expected a boolean"},
      {ArgKind::Json, {{"v", nullptr}}, ""},
      {ArgKind::Json, json::object(), "invalid args `v` for command `cmd`: command cmd missing required key v"},
      {ArgKind::Tier, {{"v", "run-and-show"}}, ""},
      {ArgKind::Tier, {{"v", "Auto"}},
       "invalid args `v` for command `cmd`: unknown variant `Auto`, expected one of `auto`, `run-and-show`, `ask-first`, `never`"},
      {ArgKind::Tier, {{"v", "run_and_show"}},
       "invalid args `v` for command `cmd`: unknown variant `run_and_show`, expected one of `auto`, `run-and-show`, `ask-first`, `never`"},
      {ArgKind::EditMode, {{"v", "inpaint"}}, ""},
      {ArgKind::TextList, {{"v", json::array({"a", 1})}}, "invalid args `v` for command `cmd`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    // Each case declares a single parameter `v`, so the text can come from that parameter alone.
    // The dumped payload tells which case failed.
    EXPECT_EQ(refusal("cmd", {arg("v", c.kind)}, c.payload), c.expected) << c.payload.dump();
  }
}

TEST(ArgumentReaders, FirstFailureStopsReading) {
  // `root` is refused after `armed` was read; a later state is never looked up.
  int lookups = 0;
  auto lookup = [&](StateKind) {
    ++lookups;
    return std::make_shared<int>(0);
  };
  // The order of this list is the order of reading, and with it decides which error is reported.
  // The state stands last, so a lookup count of 0 shows that reading ended before it.
  std::vector<Param> params = {arg("armed", ArgKind::Bool), arg("root", ArgKind::OptText), state("db", StateKind::AppDb)};
  auto read = read_args("dev_mode_arm", params, {{"armed", true}, {"root", 5}}, lookup);
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), "invalid args `root` for command `dev_mode_arm`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(lookups, 0);

  // Both parameters are bad here: `armed` is missing and `root` has the wrong type. The error
  // names `armed` because it is declared first.
  read = read_args("dev_mode_arm", params, {{"root", 5}}, lookup);
  EXPECT_EQ(std::get<std::string>(read), "invalid args `armed` for command `dev_mode_arm`: command dev_mode_arm missing required key armed");

  // `root` may be missing, so reading gets as far as `db`, where a null pointer from the lookup
  // counts as state that was not registered.
  read = read_args("dev_mode_arm", params, {{"armed", true}}, [](StateKind) { return nullptr; });
  EXPECT_EQ(std::get<std::string>(read),
            "state not managed for field `db` on command `dev_mode_arm`. You must call `.manage()` before using this command");

  // A key that no parameter declares is ignored. The null `root` reads back as an empty optional,
  // and `armed` as a real false.
  read = read_args("dev_mode_arm", params, {{"armed", false}, {"root", nullptr}, {"unknown", 1}}, lookup);
  ASSERT_TRUE(std::holds_alternative<Args>(read));
  EXPECT_FALSE(std::get<Args>(read).flag("armed"));
  EXPECT_FALSE(std::get<Args>(read).opt_text("root"));
}

TEST(CommandTable, HoldsEveryCommandOnceWithExactNames) {
  const auto& table = command_table();
  // Both totals are fixed numbers, so adding or removing a command, or changing whether it is a
  // task, means updating them here.
  ASSERT_EQ(table.size(), 86u);  // the 85 of the table and set_aside_damaged_library
  int tasks = 0;
  for (const auto& spec : table) tasks += spec.task ? 1 : 0;
  EXPECT_EQ(tasks, 13);
  EXPECT_NE(find_command("open_doc"), nullptr);
  // Names match exactly: different case, a space at either end, a hyphen for the underscore and
  // the empty name all find nothing.
  for (const char* name : {"Open_Doc", "open_doc ", " open_doc", "open-doc", ""}) EXPECT_EQ(find_command(name), nullptr) << name;
  // A task command whose body has not landed answers like an unknown name.
  InvokeHandler handler;
  // Picks a task command without a body from the table instead of naming one, so the check moves
  // along as commands are built. Once none is left the pointer stays null and the check is
  // skipped.
  const CommandSpec* unbuilt = nullptr;
  for (const auto& spec : table)
    if (spec.task && !spec.built()) unbuilt = &spec;
  if (unbuilt != nullptr) {
    EXPECT_FALSE(handler.runs_as_task(unbuilt->name)) << unbuilt->name;
  }
  // The positive counterpart: without it, a handler that answered false to everything would pass.
  EXPECT_TRUE(handler.runs_as_task("generate_lesson_stream"));
}

}  // namespace
