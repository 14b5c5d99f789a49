#pragma once
// Scholarly and book search: open-access works from OpenAlex and, when asked, public-domain
// books from Gutendex, each reduced to one citable record. A service that fails contributes
// nothing; the search itself never fails.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "net/http.hpp"

namespace library {

struct ScholarResult {
  std::string title;
  std::string url;
  std::string extract;  // at most 360 characters
  std::string publisher;
  std::string license;
  std::optional<std::int64_t> year;  // works only
  std::string authors;
  std::string kind;  // "paper" or "book"
  bool operator==(const ScholarResult&) const = default;
};

nlohmann::ordered_json to_json(const ScholarResult& result);

inline constexpr std::size_t kExtractLimit = 360;

// The request of one look-up: connect within 5 s, all within 10 s, the look-up's user agent.
net::Request scholar_http_client(std::string url);

// A space becomes "+", the other bytes are encoded as in every address the program builds.
std::string form_encode_query(std::string_view text);

std::string license_label(const std::string* text);
std::string rebuild_abstract(const nlohmann::json& inverted_index);
std::string clip_text(std::string_view text, std::size_t limit);
std::string format_authors(const nlohmann::json& work);

std::optional<ScholarResult> parse_openalex_work(const nlohmann::json& work);
std::optional<ScholarResult> parse_gutenberg_book(const nlohmann::json& book);

// The records of a 2xx answer's body; a body that is not JSON or has no `results` list gives
// none. Books: only the first `limit` elements are looked at.
std::vector<ScholarResult> read_openalex_reply(std::string_view body);
std::vector<ScholarResult> read_gutendex_reply(std::string_view body, std::size_t limit = 3);

struct ScholarAddresses {
  std::string openalex;  // base of the works endpoint
  std::string gutendex;  // base of the books endpoint
};
ScholarAddresses scholar_addresses();

// Works (6), then books (3) when asked, one look-up after the other. `done` runs on the HTTP
// engine's thread, or at once for a blank query.
void search_scholar(const ScholarAddresses& to, std::string_view query, bool include_books,
                    std::function<void(std::vector<ScholarResult>)> done);

// The command (a task).
void search_scholar_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace library
