#pragma once
// The append-only audit log: the one operation that writes a row, the reader, and the
// function every row's command and detail pass through so that no secret assigned on a
// command line is ever stored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"
#include "workspace/permission.hpp"

namespace workspace {

struct AuditEntry {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string actor;
  std::string command;
  std::string tier;
  std::string decision;
  std::string detail;
};
nlohmann::ordered_json to_json(const AuditEntry& entry);

// Byte ranges [begin, end) of the values assigned to names that usually hold a secret:
// NAME=value (also after export or env) and PowerShell's $env:NAME = value. A value is one
// shell word: unquoted text up to blank space or an operator, with quoted parts ('…', "…"
// with backslash escapes) inside; an unclosed quote runs to the end.
std::vector<std::pair<std::size_t, std::size_t>> secret_assignment_values(std::string_view text);

// The text with each of those values written as "[hidden]".
std::string hide_secrets(std::string_view text);

// Milliseconds since the Unix epoch; 0 for a clock set before it.
std::int64_t audit_now_ms();

// Writes one row; the error is the database's text (or the poisoned-lock text). Takes AppDb
// itself: the caller holds no lock.
std::optional<std::string> insert_audit_row(host::AppDb& db, std::string_view actor, std::string_view command, Tier tier,
                                            std::string_view decision, std::string_view detail,
                                            const std::optional<std::filesystem::path>& root);

// "list {path}" or "read {path}"; a row that cannot be written is dropped.
void audit_file_read(host::AppDb& db, std::string_view what, std::string_view path,
                     const std::optional<std::filesystem::path>& root);

// Newest first; 500 rows when no limit is given.
std::variant<std::vector<AuditEntry>, std::string> read_audit_log(host::AppDb& db, std::optional<std::uint32_t> limit);

host::CommandResult read_audit_log_command(host::App& app, const commands::Args& args);
host::CommandResult record_decision_command(host::App& app, const commands::Args& args);

}  // namespace workspace
