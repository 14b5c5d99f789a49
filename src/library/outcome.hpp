#pragma once
// What the library's bodies answer: a value or the error text of the failed step, the one way
// they hold the database lock, and how a command turns an answer into its reply.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/app.hpp"
#include "host/database.hpp"

namespace library {

// The error text of a failed step.
struct Failure {
  std::string text;
};
template <class T>
using Outcome = std::variant<T, Failure>;

// Runs `body` with the connection held; a poisoned lock answers its text, as a Failure or,
// for bodies that answer only an optional error, as that error.
template <class Body>
auto with_db(host::AppDb& db, Body body) -> decltype(body(std::declval<host::Database&>())) {
  using Result = decltype(body(std::declval<host::Database&>()));
  auto held = db.db.lock();
  if (!held) {
    if constexpr (std::is_same_v<Result, std::optional<std::string>>) return std::string(host::kPoisonedLock);
    else return Failure{host::kPoisonedLock};
  }
  return body(**held);
}

// Runs one statement after `bind` has bound its values; the error is SQLite's text.
inline std::optional<std::string> run_statement(host::Database& conn, std::string_view sql,
                                                const std::function<void(host::Statement&)>& bind) {
  auto prepared = host::Statement::prepare(conn, sql);
  if (auto* e = std::get_if<std::string>(&prepared)) return *e;
  auto& st = std::get<host::Statement>(prepared);
  bind(st);
  return st.run();
}

// Null, or the error.
inline host::CommandResult reply(const std::optional<std::string>& error) {
  return error ? host::CommandResult::failure(*error) : host::CommandResult::success();
}

// The value written by `write`, or the failure's text.
template <class T, class Write>
host::CommandResult reply(Outcome<T> outcome, Write write) {
  if (auto* e = std::get_if<Failure>(&outcome)) return host::CommandResult::failure(e->text);
  return host::CommandResult::success(write(std::get<T>(outcome)));
}

// A list of records, each written by its to_json.
template <class T>
nlohmann::ordered_json json_list(const std::vector<T>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

}  // namespace library
