/*
 * Asks a SearXNG instance for a query and turns its JSON reply into a short ranked list of
 * sources. Each element is checked for title, address, length and site, then scored by how many
 * words of the query and its context it contains, with extra points for certain hosts. The list is
 * sorted, stripped of repeated addresses and cut, in that order, because each step relies on the
 * one before. Text is compared in lower case throughout, and the host taken from the address
 * drives the blocking, the label and the site bonus.
 */
#include "library/search.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <set>

#include "ai/inference/providers.hpp"
#include "commands/records.hpp"
#include "library/web_text.hpp"
#include "net/http.hpp"
#include "net/url_text.hpp"

namespace library {

namespace {

constexpr std::array<std::string_view, 13> kBlockedSites = {
    "facebook.com", "instagram.com",   "twitter.com",    "x.com",       "tiktok.com",
    "reddit.com",   "truthsocial.com", "threads.net",    "breitbart.com", "infowars.com",
    "dailykos.com", "thegatewaypundit.com", "occupydemocrats.com",
};

// A host earns the bonus once, however many entries it matches: docs.python.org also falls under
// python.org.
constexpr std::array<std::string_view, 12> kPreferredSites = {
    "wikipedia.org", "arxiv.org",  "github.com", "huggingface.co", "nvidia.com",         "amd.com",
    "ollama.com",    "pytorch.org", "python.org", "kernel.org",     "learn.microsoft.com", "docs.python.org",
};

constexpr std::string_view kWikipediaDomain = "wikipedia.org";
constexpr std::size_t kExtractChars = 420;

// Requires a dot just before the site name, so "m.facebook.com" matches "facebook.com" but
// "netflix.com" does not match "x.com". The size test comes first because it keeps the index from
// wrapping below zero.
bool matches_site(std::string_view host, std::string_view site) {
  return host == site || (host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.');
}

std::string lower(std::string_view text) { return commands::lower_case(text); }

// Gives null when the key is missing or its value is not a string; the pointer refers into `item`.
const std::string* string_member(const nlohmann::json& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

nlohmann::ordered_json to_json(const WebResult& result) {
  nlohmann::ordered_json out;
  out["title"] = result.title;
  out["url"] = result.url;
  out["extract"] = result.extract;
  out["publisher"] = result.publisher;
  out["score"] = result.score;
  return out;
}

std::string percent_encode_query(std::string_view text) { return net::encode_url_component(text); }

std::string host_of_url(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) rest.remove_prefix(scheme_end + 3);
  // Without a slash, find gives npos and substr keeps the whole rest.
  rest = rest.substr(0, rest.find('/'));
  while (rest.starts_with("www.")) rest.remove_prefix(4);
  return lower(rest);
}

bool is_blocked_host(std::string_view host) {
  return std::any_of(kBlockedSites.begin(), kBlockedSites.end(), [&](std::string_view site) { return matches_site(host, site); });
}

std::string publisher_label(std::string_view host) {
  // A search inside the host, so language editions such as "en.wikipedia.org" get the same label.
  if (host.find(kWikipediaDomain) != std::string_view::npos) return "Wikipedia";
  return host.empty() ? "Web" : std::string(host);
}

// "GPU vs. CPU" gives "gpu" and "cpu"; "vs" is too short. Length is counted in bytes, so a single
// character that takes three bytes in UTF-8 is kept.
std::vector<std::string> web_score_terms(std::string_view text) {
  const std::string lowered = lower(text);
  std::vector<std::string> terms;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (end - start > 2) terms.emplace_back(lowered.substr(start, end - start));
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
  const auto length = static_cast<std::int32_t>(lowered.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c;
    // Moves `i` past one whole character, which is why its start was saved in `at`. Ill-formed
    // bytes give a negative `c` and act as separators.
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !is_alphanumeric(c)) {
      flush(static_cast<std::size_t>(at));
      start = static_cast<std::size_t>(i);
    }
  }
  // The last word has no separator after it and would be lost without this call; after a trailing
  // separator the piece is empty and is dropped.
  flush(lowered.size());
  return terms;
}

// For the query "rust borrow", a title with "Rust" and a content of 100 bytes with "borrow" score
// 3 + 1 + 1 = 5, and a .edu host would make it 9. Terms match inside longer words too, and a term
// found in both query and context counts twice.
float score_web_result(std::string_view title, std::string_view content, std::string_view host,
                       std::string_view query, std::string_view context) {
  float score = 0;
  const std::string title_lower = lower(title);
  // The space keeps a term from matching across the end of the title and the start of the content.
  const std::string haystack = lower(std::string(title) + " " + std::string(content));
  for (const auto& term : web_score_terms(std::string(query) + " " + std::string(context))) {
    if (haystack.find(term) == std::string::npos) continue;
    score += title_lower.find(term) != std::string::npos ? 3.0f : 1.0f;
  }
  const bool preferred = std::any_of(kPreferredSites.begin(), kPreferredSites.end(),
                                     [&](std::string_view site) { return matches_site(host, site); });
  if (host.ends_with(".gov") || host.ends_with(".edu") || preferred) score += 4.0f;
  if (content.size() >= 81) score += 1.0f;
  return score;
}

std::optional<WebResult> parse_searxng_result(const nlohmann::json& item, std::string_view query,
                                              std::string_view context) {
  if (!item.is_object()) return std::nullopt;
  const std::string* title_member = string_member(item, "title");
  if (title_member == nullptr) return std::nullopt;
  const std::string_view title = trim_space(*title_member);
  if (title.size() < 3) return std::nullopt;

  const std::string* url_member = string_member(item, "url");
  // Used when "url" is missing or not a string; an empty "url" does not fall back and is rejected
  // below.
  if (url_member == nullptr) url_member = string_member(item, "pretty_url");
  if (url_member == nullptr) return std::nullopt;
  const std::string_view url = trim_space(*url_member);
  if (url.empty()) return std::nullopt;

  const std::string* content_member = string_member(item, "content");
  std::string content = content_member != nullptr ? *content_member : std::string();
  // Done before trimming, so the extract stays on one line and the length test sees the final
  // text.
  std::replace(content.begin(), content.end(), '\n', ' ');
  content = std::string(trim_space(content));
  if (content.size() < 40) return std::nullopt;

  const std::string host = host_of_url(url);
  if (is_blocked_host(host) || url.find("/opinion") != std::string_view::npos) return std::nullopt;

  WebResult result;
  result.title = std::string(title);
  result.url = std::string(url);
  result.publisher = publisher_label(host);
  // Scored on the full content, before the extract is cut, so words beyond the first 420
  // characters still count.
  result.score = score_web_result(title, content, host, trim_space(query), context);
  result.extract = std::string(first_chars(content, kExtractChars));
  return result;
}

// Stable, so ties keep the order in which SearXNG ranked them.
void sort_web_results(std::vector<WebResult>& results) {
  std::stable_sort(results.begin(), results.end(), [](const WebResult& a, const WebResult& b) { return a.score > b.score; });
}

void dedupe_web_results(std::vector<WebResult>& results) {
  std::set<std::string> seen;
  // The set is captured by reference because std::erase_if may copy the predicate, and the copies
  // must share what has been seen.
  std::erase_if(results, [&](const WebResult& r) { return !seen.insert(lower(r.url)).second; });
}

std::vector<WebResult> read_searxng_reply(std::string_view body, std::string_view query, std::string_view context) {
  const auto doc = nlohmann::json::parse(body, nullptr, false);  // not JSON reads as a null
  if (!doc.is_object()) return {};
  auto list = doc.find("results");
  if (list == doc.end() || !list->is_array()) return {};
  std::vector<WebResult> results;
  for (const auto& item : *list)
    if (auto parsed = parse_searxng_result(item, query, context)) results.push_back(std::move(*parsed));
  // Sorting first means the copy of a repeated address that survives is the one with the highest
  // score; cutting last means repeats do not use up any of the six places.
  sort_web_results(results);
  dedupe_web_results(results);
  if (results.size() > kMaxWebResults) results.resize(kMaxWebResults);
  return results;
}

void search_web(const std::string& base, std::string_view query_text, std::string_view context_text, WebSearchDone done) {
  const std::string query(trim_space(query_text));
  if (query.empty()) return done(std::vector<WebResult>{});
  net::Request request;
  request.url = base + "/search?q=" + percent_encode_query(query) + "&format=json&language=en";
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "Tessellon/0.1"}};
  request.connect_timeout = std::chrono::milliseconds(4000);
  request.total_timeout = std::chrono::milliseconds(8000);
  net::Engine::shared().send_collect(
      std::move(request), [query, context = std::string(context_text), done = std::move(done)](net::Response response) {
        const net::Result& result = response.result;
        // No answer at all: the instance is not running (or not reachable in time).
        if (result.status == 0) return done(std::string(kSearxngNotAttached));
        // An instance that answers with an error status gives an empty list, not an error text.
        // The check for status 0 has to come before this one, which would otherwise swallow it.
        if (result.status < 200 || result.status > 299 || !result.ok()) return done(std::vector<WebResult>{});
        done(read_searxng_reply(response.body, query, context));
      });
}

void search_web_command(host::App&, const commands::Args& args, host::Reply reply) {
  search_web(std::string(ai::inference::endpoint_base("searxng")), args.text("query"), args.text("context"),
             [reply = std::move(reply)](std::variant<std::vector<WebResult>, std::string> outcome) {
               // The string alternative is the error text and becomes a failed reply; an empty
               // list is still a success.
               if (auto* error = std::get_if<std::string>(&outcome)) return reply(host::CommandResult::failure(*error));
               nlohmann::ordered_json list = nlohmann::ordered_json::array();
               for (const auto& r : std::get<std::vector<WebResult>>(outcome)) list.push_back(to_json(r));
               reply(host::CommandResult::success(std::move(list)));
             });
}

}  // namespace library
