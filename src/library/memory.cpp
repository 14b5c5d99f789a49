/*
 * Keeps short texts of two kinds, "memory" and "skill", in the `memories` table and tracks how
 * often each is used. Saving tidies the content, derives a comparison key from it, looks for a
 * stored text of the same kind with an equal key, and inserts a row only if there is none. The key
 * is not stored but computed again from each row during that search, so a change to
 * `normalize_memory_text` also changes what counts as a duplicate among old rows. Listing and
 * clearing share one optional filter by kind, and time comes in through a clock argument.
 */
#include "library/memory.hpp"

#include <unicode/uchar.h>

#include "commands/records.hpp"
#include "host/visuals.hpp"
#include "library/web_text.hpp"

namespace library {

namespace {

// For statements that return no rows: the result is the error text, or nothing on success.
std::optional<std::string> run_one(host::AppDb& db, std::string_view sql,
                                   const std::function<void(host::Statement&)>& bind) {
  return with_db(db, [&](host::Database& conn) { return run_statement(conn, sql, bind); });
}

// Goes with the condition `?1 IS NULL OR kind = ?1`: a bound NULL makes it true for each row, so
// no kind means every kind.
void bind_kind(host::Statement& st, const std::optional<std::string>& kind) {
  if (kind) st.bind_text(1, *kind);
  else st.bind_null(1);
}

// Whether any stored memory of `kind` has the comparison key `key`; unreadable rows are
// passed over.
std::variant<bool, std::string> has_duplicate(host::Database& conn, std::string_view kind, std::string_view key) {
  auto prepared = host::Statement::prepare(conn, "SELECT id, content FROM memories WHERE kind = ?1");
  if (auto* e = std::get_if<std::string>(&prepared)) return *e;
  auto& st = std::get<host::Statement>(prepared);
  st.bind_text(1, kind);
  for (;;) {
    auto step = st.step();
    if (auto* e = std::get_if<std::string>(&step)) return *e;
    if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) return false;
    if (st.is_null(1) || st.is_blob(1)) continue;
    // Stored content is normalized here because SQL can't compare by key. The search reads the
    // rows of this kind one by one and stops at the first match, so its cost grows with their
    // number.
    if (normalize_memory_text(st.column_text(1)) == key) return true;
  }
}

// Only the presence of a row matters; its value is not read.
std::variant<bool, std::string> id_taken(host::Database& conn, const std::string& id) {
  auto prepared = host::Statement::prepare(conn, "SELECT 1 FROM memories WHERE id = ?1");
  if (auto* e = std::get_if<std::string>(&prepared)) return *e;
  auto& st = std::get<host::Statement>(prepared);
  st.bind_text(1, id);
  auto step = st.step();
  if (auto* e = std::get_if<std::string>(&step)) return *e;
  return std::get<host::Statement::Step>(step) == host::Statement::Step::Row;
}

}  // namespace

nlohmann::ordered_json to_json(const Memory& memory) {
  nlohmann::ordered_json out;
  out["id"] = memory.id;
  out["kind"] = memory.kind;
  out["content"] = memory.content;
  out["topic"] = memory.topic;
  out["source"] = memory.source;
  out["createdAt"] = memory.createdAt;
  // Zero in `lastUsedAt` and `useCount` marks a memory that has not been used since it was saved.
  out["lastUsedAt"] = memory.lastUsedAt;
  out["useCount"] = memory.useCount;
  return out;
}

// Two texts that differ only in case or punctuation get the same key: "Don't use tabs!" gives
// "dont use tabs". Punctuation is dropped without leaving a space, so "well-known" becomes
// "wellknown" and differs from "well known". Text without letters or digits gives an empty key,
// and two such texts count as equal.
std::string normalize_memory_text(std::string_view text) {
  const std::string lower = commands::lower_case(text);
  std::string kept;
  kept.reserve(lower.size());
  for_each_char(lower, [&](std::int32_t c, std::string_view bytes) {
    if (c < 0) return;  // an ill-formed byte is neither letter, digit nor space
    if (u_isUWhiteSpace(c)) kept.push_back(' ');
    else if (is_alphanumeric(c)) kept.append(bytes);
  });
  return collapse_space(kept);
}

// Text over the limit is cut back to the last space, so it doesn't end in half a word. With a
// limit of 10, "alpha betagamma" would be cut to "alpha beta" and then to "alpha". A piece without
// a space keeps the hard cut.
std::string clean_memory_content(std::string_view content) {
  std::string cleaned = collapse_space(content);
  if (char_count(cleaned) <= kMaxMemoryChars) return cleaned;
  std::string_view piece = first_chars(cleaned, kMaxMemoryChars);
  if (const auto space = piece.rfind(' '); space != std::string_view::npos) piece = piece.substr(0, space);
  return std::string(piece);
}

// There are three outcomes: the new id, an empty optional when nothing was stored because the
// content is blank or a duplicate, and a `Failure`. Topic and source play no part in the duplicate
// check.
Outcome<std::optional<std::string>> save_memory(host::AppDb& db, std::string_view kind, std::string_view content,
                                                std::string_view topic, std::string_view source,
                                                const MemoryClock& clock) {
  using Answer = Outcome<std::optional<std::string>>;
  if (kind != "memory" && kind != "skill") return Failure{"Unknown memory kind: " + std::string(kind)};
  const std::string cleaned = clean_memory_content(content);
  if (cleaned.empty()) return std::optional<std::string>{};
  return with_db(db, [&](host::Database& conn) -> Answer {
    // The key comes from the cleaned text, the form in which rows are stored, so a long text saved
    // twice is still recognised after shortening.
    const std::string key = normalize_memory_text(cleaned);
    auto duplicate = has_duplicate(conn, kind, key);
    if (auto* e = std::get_if<std::string>(&duplicate)) return Failure{*e};
    if (std::get<bool>(duplicate)) return std::optional<std::string>{};
    const std::int64_t now = clock();
    std::string id;
    // Counts the milliseconds up until the id is free. With a clock of 1000 and a key of 13 bytes
    // it tries "mem-1000-13", then "mem-1001-13"; `created_at` stays 1000 either way.
    for (std::int64_t ms = now;; ++ms) {
      id = "mem-" + std::to_string(ms) + "-" + std::to_string(key.size());
      auto taken = id_taken(conn, id);
      if (auto* e = std::get_if<std::string>(&taken)) return Failure{*e};
      if (!std::get<bool>(taken)) break;
    }
    auto prepared = host::Statement::prepare(
        conn,
        "INSERT INTO memories (id, kind, content, topic, source, created_at, last_used_at, use_count) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0)");
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    st.bind_text(1, id).bind_text(2, kind).bind_text(3, cleaned).bind_text(4, topic).bind_text(5, source).bind_int64(6, now);
    if (auto e = st.run()) return Failure{*e};
    return std::optional<std::string>{id};
  });
}

// Newest first. The kind is not validated as it is in `save_memory`, so an unknown one gives an
// empty list. Columns and members of `Memory` are matched by position.
Outcome<std::vector<Memory>> list_memories(host::AppDb& db, const std::optional<std::string>& kind) {
  return with_db(db, [&](host::Database& conn) -> Outcome<std::vector<Memory>> {
    auto prepared = host::Statement::prepare(
        conn,
        "SELECT id, kind, content, topic, source, created_at, last_used_at, use_count FROM memories "
        "WHERE (?1 IS NULL OR kind = ?1) ORDER BY created_at DESC");
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    bind_kind(st, kind);
    std::vector<Memory> out;
    for (;;) {
      auto step = st.step();
      if (auto* e = std::get_if<std::string>(&step)) return Failure{*e};
      if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) break;
      out.push_back({st.column_text(0), st.column_text(1), st.column_text(2), st.column_text(3), st.column_text(4),
                     st.column_int64(5), st.column_int64(6), st.column_int64(7)});
    }
    return out;
  });
}

// An id that isn't stored is no error, because the DELETE then simply removes nothing.
std::optional<std::string> delete_memory(host::AppDb& db, std::string_view id) {
  return run_one(db, "DELETE FROM memories WHERE id = ?1", [&](host::Statement& st) { st.bind_text(1, id); });
}

// Without a kind this empties the whole table.
std::optional<std::string> clear_memories(host::AppDb& db, const std::optional<std::string>& kind) {
  return run_one(db, "DELETE FROM memories WHERE (?1 IS NULL OR kind = ?1)",
                 [&](host::Statement& st) { bind_kind(st, kind); });
}

// The clock is read once, so the whole batch shares one `last_used_at`. An id listed twice is
// counted twice, and an unknown id changes nothing.
std::optional<std::string> mark_memories_used(host::AppDb& db, const std::vector<std::string>& ids,
                                              const MemoryClock& clock) {
  if (ids.empty()) return std::nullopt;
  return with_db(db, [&](host::Database& conn) -> std::optional<std::string> {
    const std::int64_t now = clock();
    for (const auto& id : ids) {
      auto prepared = host::Statement::prepare(
          conn, "UPDATE memories SET last_used_at = ?1, use_count = use_count + 1 WHERE id = ?2");
      if (!std::holds_alternative<host::Statement>(prepared)) continue;  // one failed update is passed over
      auto& st = std::get<host::Statement>(prepared);
      st.bind_int64(1, now).bind_text(2, id);
      (void)st.run();
    }
    return std::nullopt;
  });
}

// Replies with the id, or with JSON null when nothing was stored, so the caller can tell a skipped
// save from an error.
host::CommandResult save_memory_command(host::App&, const commands::Args& args) {
  return reply(save_memory(*args.state<host::AppDb>("db"), args.text("kind"), args.text("content"), args.text("topic"),
                           args.text("source"), host::now_ms),
               [](const std::optional<std::string>& id) { return id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json(); });
}

host::CommandResult list_memories_command(host::App&, const commands::Args& args) {
  return reply(list_memories(*args.state<host::AppDb>("db"), args.opt_text("kind")), json_list<Memory>);
}

host::CommandResult delete_memory_command(host::App&, const commands::Args& args) {
  return reply(delete_memory(*args.state<host::AppDb>("db"), args.text("id")));
}

// A missing "kind" argument is passed on as no filter, which clears both kinds.
host::CommandResult clear_memories_command(host::App&, const commands::Args& args) {
  return reply(clear_memories(*args.state<host::AppDb>("db"), args.opt_text("kind")));
}

host::CommandResult mark_memories_used_command(host::App&, const commands::Args& args) {
  return reply(mark_memories_used(*args.state<host::AppDb>("db"), args.texts("ids"), host::now_ms));
}

}  // namespace library
