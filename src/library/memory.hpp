#pragma once
// Memories: short plain-text notes the tutor carries from one lesson to the next, about what
// the learner knows or finds hard ("memory") and ways of explaining that worked ("skill"),
// kept in the application database. Ranking by meaning happens on the page.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"
#include "library/outcome.hpp"

namespace library {

struct Memory {
  std::string id;
  std::string kind;
  std::string content;
  std::string topic;
  std::string source;
  std::int64_t createdAt = 0;
  std::int64_t lastUsedAt = 0;
  std::int64_t useCount = 0;
};

nlohmann::ordered_json to_json(const Memory& memory);

inline constexpr std::size_t kMaxMemoryChars = 600;

// The comparison key of a memory: lower-cased, only letters, digits and white space kept,
// white space collapsed to single spaces.
std::string normalize_memory_text(std::string_view text);

// The content as stored: white space collapsed, at most 600 characters, cut back to its last
// space when the cut fell inside a word.
std::string clean_memory_content(std::string_view content);

using MemoryClock = std::function<std::int64_t()>;

// The new id, or nothing when the content is blank or repeats a memory of the same kind.
// Two saves in one millisecond both get an id: a taken id moves on to the next free
// millisecond, while created_at keeps the real time.
Outcome<std::optional<std::string>> save_memory(host::AppDb& db, std::string_view kind, std::string_view content,
                                                std::string_view topic, std::string_view source,
                                                const MemoryClock& clock);
Outcome<std::vector<Memory>> list_memories(host::AppDb& db, const std::optional<std::string>& kind);
std::optional<std::string> delete_memory(host::AppDb& db, std::string_view id);
std::optional<std::string> clear_memories(host::AppDb& db, const std::optional<std::string>& kind);
std::optional<std::string> mark_memories_used(host::AppDb& db, const std::vector<std::string>& ids,
                                              const MemoryClock& clock);

// Commands.
host::CommandResult save_memory_command(host::App& app, const commands::Args& args);
host::CommandResult list_memories_command(host::App& app, const commands::Args& args);
host::CommandResult delete_memory_command(host::App& app, const commands::Args& args);
host::CommandResult clear_memories_command(host::App& app, const commands::Args& args);
host::CommandResult mark_memories_used_command(host::App& app, const commands::Args& args);

}  // namespace library
