#include "workspace/audit.hpp"

#include <algorithm>
#include <chrono>

#include "workspace/approvals.hpp"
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

namespace {

using Range = std::pair<std::size_t, std::size_t>;

bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
// Characters of a key-shaped token: keys are letters and digits, joined by _ and - and, in
// base64 forms, + and =.
bool token_char(char c) { return alnum(c) || c == '_' || c == '-' || c == '+' || c == '='; }
bool hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A provider's key: its known prefix and enough characters after it.
bool provider_key(std::string_view token) {
  struct Prefix {
    std::string_view text;
    std::size_t rest;  // characters needed after the prefix
  };
  static constexpr Prefix kPrefixes[] = {
      {"sk-", 16},     {"sk_live_", 8},  {"sk_test_", 8},  {"rk_live_", 8}, {"ghp_", 16},  {"gho_", 16},
      {"ghu_", 16},    {"ghs_", 16},     {"ghr_", 16},     {"github_pat_", 16}, {"glpat-", 12}, {"xoxb-", 8},
      {"xoxp-", 8},    {"xoxa-", 8},     {"xoxr-", 8},     {"xoxs-", 8},    {"xoxe-", 8},  {"xapp-", 8},
      {"hf_", 20},     {"npm_", 20},     {"pypi-", 20},    {"AIza", 30},    {"glrt-", 12}, {"shpat_", 16}};
  for (const auto& p : kPrefixes) {
    if (token.substr(0, p.text.size()) != p.text || token.size() < p.text.size() + p.rest) continue;
    // "sk-" also starts ordinary hyphenated words: a key has a digit in it.
    if (p.text == "sk-" && token.find_first_of("0123456789") == std::string_view::npos) continue;
    return true;
  }
  // AWS access key ids: AKIA (or ASIA for temporary ones) and 16 upper-case letters or digits.
  if (token.size() == 20 && (token.substr(0, 4) == "AKIA" || token.substr(0, 4) == "ASIA"))
    return std::all_of(token.begin(), token.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
  return false;
}

// A long token that looks random: at least 32 letters and digits, mixed throughout (a change
// between lower case, upper case and digits at least every second character, which camel-case
// names do not reach, or digits in four places or more). Hexadecimal alone (hashes, commit ids) and UUIDs are not hidden: they name
// things, and the log is read to see which.
bool random_token(std::string_view token) {
  std::size_t letters = 0, digits = 0, changes = 0, hex = 0, counted = 0, digit_runs = 0;
  int last = -1;
  for (char c : token) {
    if (hex_char(c) || c == '-') ++hex;
    if (!alnum(c)) continue;
    ++counted;
    const int kind = c >= '0' && c <= '9' ? 0 : (c >= 'a' && c <= 'z' ? 1 : 2);
    if (kind == 0) {
      ++digits;
      if (last != 0) ++digit_runs;
    } else {
      ++letters;
    }
    if (last >= 0 && kind != last) ++changes;
    last = kind;
  }
  if (counted < 32 || letters == 0 || digits == 0) return false;
  if (hex == token.size()) return false;
  return changes * 2 >= counted - 1 || digit_runs >= 4;
}

// Names of options and headers whose value is a secret, compared without case, "-" and "_":
// the name ends with one of these (--db-password, --github-token).
bool secret_option_name(std::string_view name) {
  std::string folded;
  for (char c : name)
    if (c != '-' && c != '_') folded += lower_char(c);
  for (std::string_view end : {"password", "passwd", "passphrase", "token", "secret", "apikey", "accesskey",
                               "secretkey", "privatekey", "authorization", "auth", "bearer", "credential",
                               "credentials", "cookie", "sig", "signature"})
    if (folded.size() >= end.size() && folded.compare(folded.size() - end.size(), end.size(), end) == 0) return true;
  return false;
}

bool blank_at(std::string_view text, std::size_t i) { return i < text.size() && blank(text[i]); }

// Values of options that carry a secret: --password=x, --token x, -u user:x, mysql's -px.
void option_values(std::string_view text, std::vector<Range>& ranges) {
  const bool mysql = text.find("mysql") != std::string_view::npos || text.find("mariadb") != std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '-' || (i > 0 && !before_name(text[i - 1]) && text[i - 1] != '"' && text[i - 1] != '\'')) {
      ++i;
      continue;
    }
    std::size_t name_at = i;
    while (name_at < text.size() && text[name_at] == '-') ++name_at;
    const std::size_t dashes = name_at - i;
    std::size_t name_end = name_at;
    while (name_end < text.size() && (alnum(text[name_end]) || text[name_end] == '-' || text[name_end] == '_')) ++name_end;
    const std::string_view name = text.substr(name_at, name_end - name_at);
    i = std::max(name_end, i + 1);
    if (name.empty() || dashes > 2) continue;
    const bool user = dashes == 2 ? name == "user" || name == "proxy-user" : name == "u";
    if (dashes == 1 && mysql && name.size() > 1 && name[0] == 'p' && name_end == word_end(text, name_at)) {
      ranges.emplace_back(name_at + 1, name_end);  // -psecret
      continue;
    }
    if (!user && !(dashes == 2 && secret_option_name(name))) continue;
    std::size_t value_at = name_end;
    if (value_at < text.size() && text[value_at] == '=') {
      ++value_at;
    } else if (blank_at(text, value_at)) {
      while (blank_at(text, value_at)) ++value_at;
      if (value_at < text.size() && text[value_at] == '-') continue;  // another option
    } else {
      continue;
    }
    const std::size_t value_end = word_end(text, value_at);
    if (value_end <= value_at) continue;
    if (user) {
      // user:password; the user's name stays.
      const auto colon = text.substr(value_at, value_end - value_at).find(':');
      if (colon != std::string_view::npos) ranges.emplace_back(value_at + colon + 1, value_end);
    } else {
      ranges.emplace_back(value_at, value_end);
    }
    i = value_end;
  }
}

// Header values: "Authorization: Bearer x", "X-Api-Key: x", "Private-Token: x". The scheme
// word stays; the value runs to the next quote, blank or end.
void header_values(std::string_view text, std::vector<Range>& ranges) {
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    std::size_t start = colon;
    while (start > 0 && (alnum(text[start - 1]) || text[start - 1] == '-' || text[start - 1] == '_')) --start;
    const std::string_view name = text.substr(start, colon - start);
    if (name.empty() || !secret_option_name(name)) {
      std::string folded;
      for (char c : name) folded += lower_char(c);
      if (folded != "x-api-key" && folded != "api-key" && folded != "private-token" && folded != "x-auth-token") continue;
    }
    std::size_t at = colon + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // A scheme word (Bearer, Basic, token) followed by a space stays.
    std::size_t scheme_end = at;
    while (scheme_end < text.size() && alnum(text[scheme_end])) ++scheme_end;
    if (scheme_end > at && scheme_end < text.size() && text[scheme_end] == ' ') {
      at = scheme_end;
      while (at < text.size() && text[at] == ' ') ++at;
    }
    std::size_t end = at;
    while (end < text.size() && !blank(text[end]) && text[end] != '"' && text[end] != '\'') ++end;
    if (end > at) ranges.emplace_back(at, end);
  }
}

// The password of a URL's user part: scheme://user:password@host.
void url_passwords(std::string_view text, std::vector<Range>& ranges) {
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    std::size_t end = start;
    while (end < text.size() && !blank(text[end]) && text[end] != '/' && text[end] != '@' && text[end] != '"' &&
           text[end] != '\'')
      ++end;
    if (end >= text.size() || text[end] != '@') continue;
    const auto colon = text.substr(start, end - start).find(':');
    if (colon != std::string_view::npos && start + colon + 1 < end) ranges.emplace_back(start + colon + 1, end);
  }
}

// Key-shaped tokens wherever they stand.
void key_tokens(std::string_view text, std::vector<Range>& ranges) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!token_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && token_char(text[end])) ++end;
    // A token that is an option's name (--some-long-option) is not a key; its value is read
    // after "=" on its own.
    std::size_t start = i;
    while (start < end && (text[start] == '-' || text[start] == '=')) ++start;
    std::string_view token = text.substr(start, end - start);
    const auto eq = token.find('=');
    if (eq != std::string_view::npos && eq + 1 < token.size() && provider_key(token.substr(eq + 1))) {
      ranges.emplace_back(start + eq + 1, end);
    } else {
      while (!token.empty() && token.back() == '=') token.remove_suffix(1);  // base64 padding stays a key's
      if (provider_key(token) || random_token(token)) ranges.emplace_back(start, end);
    }
    i = end;
  }
}

}  // namespace

namespace {

std::string hide_secrets_once(std::string_view text) {
  std::vector<Range> ranges = secret_assignment_values(text);
  option_values(text, ranges);
  header_values(text, ranges);
  url_passwords(text, ranges);
  key_tokens(text, ranges);
  std::sort(ranges.begin(), ranges.end());
  constexpr std::string_view kMark = "[hidden]";
  // Hiding twice changes nothing: a value that is nothing but marks stays as it is, and one
  // that follows a mark with nothing between joins it (a reader would take "[hidden][hidden]"
  // for one value).
  auto only_marks = [&](std::string_view value) {
    if (value.empty()) return false;
    while (value.starts_with(kMark)) value.remove_prefix(kMark.size());
    return value.empty();
  };
  std::string out;
  std::size_t from = 0;
  std::size_t marked_to = std::string_view::npos;  // where the last mark written here ends
  for (const auto& [begin, end] : ranges) {
    if (end <= from) continue;  // inside a range already hidden
    if (begin >= from) {
      out.append(text.substr(from, begin - from));
      const std::string_view value = text.substr(begin, end - begin);
      if (only_marks(value)) {
        out.append(value);
      } else if (begin != marked_to) {
        out += kMark;
      }
      if (!only_marks(value)) marked_to = end;
    } else if (marked_to == from) {
      marked_to = end;
    }
    from = end;
  }
  out.append(text.substr(std::min(from, text.size())));
  return out;
}

}  // namespace

std::string hide_secrets(std::string_view text) {
  // A mark can make a new neighbour look like a key (a prefix followed by "=[hidden]"), so
  // hiding repeats until nothing more changes: what is stored is hidden for good, and a
  // second hiding changes nothing. A text that still changes after many passes (a tangle of
  // quotes, options and marks) is hidden whole rather than kept half-read.
  std::string out(text);
  for (int pass = 0; pass < 16; ++pass) {
    std::string again = hide_secrets_once(out);
    if (again == out) return out;
    out = std::move(again);
  }
  return "[hidden]";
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
  // The log is the record of what was really asked: an answer is written only to a question
  // this program put to the calling window and has not yet seen answered.
  if (!answer_open_question(args.caller_window(), args.text("command"), std::get<Tier>(tier)))
    return host::CommandResult::failure("There is no open question for that answer.");
  auto error = insert_audit_row(*args.state<host::AppDb>("db"), actor, args.text("command"), std::get<Tier>(tier),
                                args.text("decision"), args.text("detail"), std::nullopt);
  if (error) return host::CommandResult::failure(*error);
  return host::CommandResult::success();
}

}  // namespace workspace
