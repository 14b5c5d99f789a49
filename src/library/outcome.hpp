#pragma once
// What the library's bodies answer: a value or the error text of the failed step, and the one
// way they hold the database lock.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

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

}  // namespace library
