#include "workspace/audit.hpp"

#include <chrono>

#include "workspace/confinement.hpp"

namespace workspace {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Characters that end an unquoted word.
bool ends_word(char c) { return blank(c) || c == ';' || c == '|' || c == '&' || c == '(' || c == ')' || c == '`' || c == '<' || c == '>'; }
// Characters after which a name may start.
// `=` and `:` too, so an option's value (--env=TOKEN=…) or a nested assignment is read.
bool before_name(char c) { return ends_word(c) || c == '"' || c == '\'' || c == '{' || c == ',' || c == '=' || c == ':'; }
bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The end of the shell word that starts at `i`.
std::size_t word_end(std::string_view text, std::size_t i) {
  while (i < text.size() && !ends_word(text[i])) {
    const char c = text[i];
    if (c == '\'') {
      const auto close = text.find('\'', i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      i = i < text.size() ? i + 1 : text.size();
    } else if (c == '\\') {
      i = std::min(text.size(), i + 2);
    } else {
      ++i;
    }
  }
  return std::min(i, text.size());
}

bool starts_env_prefix(std::string_view text, std::size_t i) {
  static constexpr std::string_view kPrefix = "$env:";
  if (text.size() - i < kPrefix.size()) return false;
  for (std::size_t k = 0; k < kPrefix.size(); ++k) {
    char c = text[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[k]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> secret_assignment_values(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> values;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool at_boundary = i == 0 || before_name(text[i - 1]);
    if (!at_boundary) {
      ++i;
      continue;
    }
    std::size_t name_at = i;
    const bool env = starts_env_prefix(text, i);
    if (env) name_at += 5;
    if (name_at >= text.size() || !name_start(text[name_at])) {
      ++i;
      continue;
    }
    std::size_t name_end = name_at;
    while (name_end < text.size() && name_char(text[name_end])) ++name_end;
    std::size_t eq = name_end;
    if (env)
      while (eq < text.size() && (text[eq] == ' ' || text[eq] == '\t')) ++eq;
    if (eq >= text.size() || text[eq] != '=') {
      i = name_end;
      continue;
    }
    std::size_t value_at = eq + 1;
    if (env)
      while (value_at < text.size() && (text[value_at] == ' ' || text[value_at] == '\t')) ++value_at;
    if (!is_secret_name(text.substr(name_at, name_end - name_at))) {
      // The value may itself hold an assignment (sh -c "TOKEN=…"), so reading goes on inside it.
      i = eq + 1;
      continue;
    }
    const std::size_t value_end = word_end(text, value_at);
    values.emplace_back(value_at, value_end);
    i = value_end;  // beyond the name, so reading always moves on
  }
  return values;
}

std::string hide_secrets(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (const auto& [begin, end] : secret_assignment_values(text)) {
    out.append(text.substr(from, begin - from));
    out += "[hidden]";
    from = end;
  }
  out.append(text.substr(std::min(from, text.size())));
  return out;
}

std::int64_t audit_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

nlohmann::ordered_json to_json(const AuditEntry& entry) {
  nlohmann::ordered_json j;
  j["id"] = entry.id;
  j["at"] = entry.at;
  j["actor"] = entry.actor;
  j["command"] = entry.command;
  j["tier"] = entry.tier;
  j["decision"] = entry.decision;
  j["detail"] = entry.detail;
  return j;
}

std::optional<std::string> insert_audit_row(host::AppDb& db, std::string_view actor, std::string_view command, Tier tier,
                                            std::string_view decision, std::string_view detail,
                                            const std::optional<std::filesystem::path>& root) {
  auto held = db.db.lock();
  if (!held) return std::string(host::kPoisonedLock);
  auto prepared = host::Statement::prepare(**held,
                                           "INSERT INTO audit_log (at, actor, command, tier, decision, detail, root)\n"
                                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (auto* error = std::get_if<std::string>(&prepared)) return *error;
  auto& statement = std::get<host::Statement>(prepared);
  statement.bind_int64(1, audit_now_ms())
      .bind_text(2, actor)
      .bind_text(3, hide_secrets(command))
      .bind_text(4, tier_name(tier))
      .bind_text(5, decision)
      .bind_text(6, hide_secrets(detail));
  if (root) {
    statement.bind_text(7, lossy_text(*root));
  } else {
    statement.bind_null(7);
  }
  return statement.run();
}

void audit_file_read(host::AppDb& db, std::string_view what, std::string_view path,
                     const std::optional<std::filesystem::path>& root) {
  (void)insert_audit_row(db, "workspace", std::string(what) + " " + std::string(path), Tier::Auto, "read", "", root);
}

std::variant<std::vector<AuditEntry>, std::string> read_audit_log(host::AppDb& db, std::optional<std::uint32_t> limit) {
  auto held = db.db.lock();
  if (!held) return std::string(host::kPoisonedLock);
  auto prepared = host::Statement::prepare(**held,
                                           "SELECT id, at, actor, command, tier, decision, detail\n"
                                           "FROM audit_log ORDER BY id DESC LIMIT ?1");
  if (auto* error = std::get_if<std::string>(&prepared)) return *error;
  auto& statement = std::get<host::Statement>(prepared);
  statement.bind_int64(1, limit ? static_cast<std::int64_t>(*limit) : 500);
  std::vector<AuditEntry> rows;
  for (;;) {
    auto step = statement.step();
    if (auto* error = std::get_if<std::string>(&step)) return *error;
    if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) break;
    rows.push_back({statement.column_int64(0), statement.column_int64(1), statement.column_text(2),
                    statement.column_text(3), statement.column_text(4), statement.column_text(5),
                    statement.column_text(6)});
  }
  return rows;
}

host::CommandResult read_audit_log_command(host::App&, const commands::Args& args) {
  auto rows = read_audit_log(*args.state<host::AppDb>("db"), args.opt_u32("limit"));
  if (auto* error = std::get_if<std::string>(&rows)) return host::CommandResult::failure(*error);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : std::get<std::vector<AuditEntry>>(rows)) list.push_back(to_json(row));
  return host::CommandResult::success(std::move(list));
}

host::CommandResult record_decision_command(host::App&, const commands::Args& args) {
  auto tier = read_tier_argument(args);
  if (auto* error = std::get_if<std::string>(&tier)) return host::CommandResult::failure(*error);
  const std::string actor = args.opt_text("actor").value_or("developer-mode");
  auto error = insert_audit_row(*args.state<host::AppDb>("db"), actor, args.text("command"), std::get<Tier>(tier),
                                args.text("decision"), args.text("detail"), std::nullopt);
  if (error) return host::CommandResult::failure(*error);
  return host::CommandResult::success();
}

}  // namespace workspace
