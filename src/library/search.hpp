#pragma once
// Web search through the SearXNG instance the person runs on this machine: the results that
// carry enough text to cite, without social-media and partisan sites or opinion pages,
// scored against the query and its context, at most six, best first.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/args.hpp"
#include "host/app.hpp"

namespace library {

struct WebResult {
  std::string title;
  std::string url;
  std::string extract;    // the first 420 characters of the cleaned content
  std::string publisher;  // publisher_label of the host
  float score = 0;
  bool operator==(const WebResult&) const = default;
};

nlohmann::ordered_json to_json(const WebResult& result);

inline constexpr std::size_t kMaxWebResults = 6;
inline constexpr std::string_view kSearxngNotAttached = "SearXNG is not attached.";

// The query's encoding: the one rule of every address the program builds.
std::string percent_encode_query(std::string_view text);

// The text after the first "://" (all of it when there is none), cut at the first "/",
// every leading "www." removed (case-sensitive), then lower-cased. A port or user
// information stays part of it.
std::string host_of_url(std::string_view url);

// Whether a host is one of the blocked sites or a subdomain of one.
bool is_blocked_host(std::string_view host);

// "Wikipedia" for Wikipedia's hosts, else the host, else "Web".
std::string publisher_label(std::string_view host);

// The lower-cased text split at every character that is not a letter or digit, keeping
// the pieces longer than 2 bytes; repeats stay.
std::vector<std::string> web_score_terms(std::string_view text);

// Relevance of a result to the query and its context.
float score_web_result(std::string_view title, std::string_view content, std::string_view host,
                       std::string_view query, std::string_view context);

// One element of SearXNG's `results`, or nothing when it cannot be cited.
std::optional<WebResult> parse_searxng_result(const nlohmann::json& item, std::string_view query,
                                              std::string_view context);

// Highest score first; equal scores keep their order.
void sort_web_results(std::vector<WebResult>& results);
// The first of every address compared in lower case.
void dedupe_web_results(std::vector<WebResult>& results);

// The results of a 2xx answer's body: parsed, filtered, scored, sorted, thinned and cut to
// six. A body that is not JSON or has no `results` list gives none.
std::vector<WebResult> read_searxng_reply(std::string_view body, std::string_view query, std::string_view context);

// Asks the instance at `base` ("http://127.0.0.1:8080" unless redirected). `done` gets the
// results or "SearXNG is not attached."; it runs on the HTTP engine's thread, or at once for a
// blank query.
using WebSearchDone = std::function<void(std::variant<std::vector<WebResult>, std::string>)>;
void search_web(const std::string& base, std::string_view query, std::string_view context, WebSearchDone done);

// The command (a task).
void search_web_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace library
