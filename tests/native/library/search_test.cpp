#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "library/search.hpp"
#include "support/stand_in.hpp"

using namespace library;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::extra_stand_in;
using test_support::refused_address;
using test_support::script_file;

namespace {


// Waits for the callback and hands back its outcome: the results, or the sentence to show. The
// callback takes auto, so what it receives need only convert to this variant.
std::variant<std::vector<WebResult>, std::string> search(const std::string& base, const std::string& query,
                                                         const std::string& context = "") {
  std::promise<std::variant<std::vector<WebResult>, std::string>> answer;
  auto future = answer.get_future();
  search_web(base, query, context, [&](auto outcome) { answer.set_value(std::move(outcome)); });
  EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
  return future.get();
}

json item(const std::string& title, const std::string& url, const std::string& content) {
  return {{"title", title}, {"url", url}, {"content", content}};
}

// Exactly the shortest content the parser accepts; 39 bytes are refused below. It matches no
// search term, so it adds nothing to a score through its words.
const std::string kForty(40, 'a');

}  // namespace

TEST(WebSearchText, QueryEncodingAndHosts) {
  // A space becomes %20 here, not a plus as in the scholar look-up.
  EXPECT_EQ(percent_encode_query("C++ & Rust"), "C%2B%2B%20%26%20Rust");
  // Each of the two bytes of the accented letter is escaped on its own. The last four signs are
  // unreserved in URLs and pass unchanged.
  EXPECT_EQ(percent_encode_query("caf\xc3\xa9 ~._-"), "caf%C3%A9%20~._-");
  struct Case { const char* url; const char* host; } cases[] = {
      {"https://www.example.com/a/b", "example.com"},
      {"https://www.www.example.com/", "example.com"},   // every leading "www." goes
      {"https://WWW.Example.com/", "www.example.com"},   // the removal is case-sensitive
      {"http://user@host.org:8080/x", "user@host.org:8080"},  // port and user information stay
      {"example.org/page", "example.org"},                // no scheme: the whole text is cut at "/"
      {"https://a.org?q=1/2", "a.org?q=1"},                // a query before the first "/" stays
  };
  for (const auto& c : cases) EXPECT_EQ(host_of_url(c.url), c.host) << c.url;
}

TEST(WebSearchText, BlockedSitesAndPublishers) {
  struct Case { const char* host; bool blocked; } cases[] = {
      {"facebook.com", true}, {"m.facebook.com", true}, {"x.com", true}, {"old.reddit.com", true},
      {"box.com", false},          // ends in the letters of x.com, but is not a subdomain
      {"notfacebook.com", false},  // a look-alike name
      {"threads.net", true},       {"example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blocked_host(c.host), c.blocked) << c.host;
  // A language subdomain still counts as Wikipedia. Other hosts are their own label, and an empty
  // host falls back to a general word.
  EXPECT_EQ(publisher_label("en.wikipedia.org"), "Wikipedia");
  EXPECT_EQ(publisher_label("nasa.gov"), "nasa.gov");
  EXPECT_EQ(publisher_label(""), "Web");
}

// Scores are compared exactly, which works because the expected sums are small whole numbers. For
// "tides moon tides", tides stands in the title and counts 3 twice, moon stands in the content and
// counts 1, which makes 7.
TEST(WebSearchText, TermsAndScores) {
  // Words are split at punctuation and hyphens and lower-cased beyond ASCII. The two-letter "an"
  // and "of" drop out, while the three-letter "die" stays.
  EXPECT_EQ(web_score_terms("Über die Zellen, cells: DNA-Replikation an of"),
            (std::vector<std::string>{"über", "die", "zellen", "cells", "dna", "replikation"}));
  // A .gov host, 100 bytes of content and no matching term: the host bonus and the length.
  EXPECT_EQ(score_web_result("Unrelated", std::string(100, 'z'), "nasa.gov", "tides", ""), 5.0f);
  // In the title: 3 each; only in the content: 1; twice in the query counts twice.
  EXPECT_EQ(score_web_result("Tides explained", "the moon pulls the oceans", "a.org", "tides moon tides", ""), 7.0f);
  // With no query terms and one byte of content, the whole 4 comes from the host.
  EXPECT_EQ(score_web_result("x", "y", "docs.python.org", "", ""), 4.0f);       // a preferred site
  EXPECT_EQ(score_web_result("x", "y", "notpython.org", "", ""), 0.0f);         // not a subdomain
}

TEST(WebSearchText, ResultsThatCannotBeCitedAreDropped) {
  // The 39 and 40 byte cases differ in nothing but the length of the content, which fixes the
  // limit between them. The name just labels a failing case.
  struct Case { const char* name; json value; bool kept; } cases[] = {
      {"content a number", {{"title", "Tides"}, {"url", "https://a.org"}, {"content", 5}}, false},
      {"content null", {{"title", "Tides"}, {"url", "https://a.org"}, {"content", nullptr}}, false},
      {"content missing", {{"title", "Tides"}, {"url", "https://a.org"}}, false},
      {"two-byte title", item("Go", "https://go.dev", kForty), false},
      {"39 bytes", item("Tides", "https://a.org", std::string(39, 'a')), false},
      {"40 bytes", item("Tides", "https://a.org", kForty), true},
      {"mobile Facebook", item("Tides", "https://m.facebook.com/tides", kForty), false},
      {"opinion poll", item("Tides", "https://a.org/opinion-poll/tides", kForty), false},
      {"title not a string", {{"title", 3}, {"url", "https://a.org"}, {"content", kForty}}, false},
      {"blank url", item("Tides", "   ", kForty), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_searxng_result(c.value, "tides", "").has_value(), c.kept) << c.name;

  // The url is a number here, so the address is taken from pretty_url, with its outer spaces
  // trimmed.
  json pretty = {{"title", " Tides "}, {"url", 7}, {"pretty_url", " https://p.org/x "}, {"content", "line\n" + kForty}};
  auto r = parse_searxng_result(pretty, "tides", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://p.org/x");
  EXPECT_EQ(r->title, "Tides");
  EXPECT_EQ(r->extract, "line " + kForty);  // the line feed becomes a space

  // 501 characters are cut to 420, with no ellipsis added.
  auto long_content = parse_searxng_result(item("Tides", "https://a.org", std::string(500, 'e') + "\xc3\xa9"), "", "");
  ASSERT_TRUE(long_content);
  EXPECT_EQ(long_content->extract, std::string(420, 'e'));  // 420 characters
  std::string accented;
  for (int i = 0; i < 430; ++i) accented += "\xc3\xa9";
  auto accents = parse_searxng_result(item("Tides", "https://a.org", accented), "", "");
  ASSERT_TRUE(accents);
  EXPECT_EQ(accents->extract.size(), 840u);  // 420 two-byte characters, never cut inside one

  auto capitals = parse_searxng_result(item("Tides", "https://WWW.Tides.org/x", kForty), "", "");
  ASSERT_TRUE(capitals);
  EXPECT_EQ(capitals->publisher, "www.tides.org");
}

TEST(WebSearchText, OrderDuplicatesAndCount) {
  json results = json::array();
  // The weaker of two results for one address comes first, so keeping simply the first one seen
  // would fail. The addresses differ in case alone and still count as the same.
  results.push_back(item("Plain page", "https://A.org/Same", kForty));
  results.push_back(item("Tides page", "https://a.org/same", kForty));  // same address, better score
  // None of these mentions tides, so they tie, and their place in the reply decides their order.
  for (int i = 0; i < 12; ++i) results.push_back(item("Page " + std::to_string(i), "https://p" + std::to_string(i) + ".org", kForty));
  const auto list = read_searxng_reply(json{{"results", results}}.dump(), "tides", "");
  // Fatal, because the indexes below go up to 5.
  ASSERT_EQ(list.size(), 6u);  // twelve valid results yield six
  EXPECT_EQ(list[0].title, "Tides page");
  EXPECT_EQ(list[1].title, "Page 0");  // equal scores keep SearXNG's order; the weaker duplicate is gone
  // The Tides page takes one of the six places, which leaves room for Page 0 to Page 4.
  EXPECT_EQ(list[5].title, "Page 4");

  // A text that is not JSON, results that are no list, and a reply that is no object all give an
  // empty list and no error.
  EXPECT_TRUE(read_searxng_reply("not json", "q", "").empty());
  EXPECT_TRUE(read_searxng_reply(R"({"results": {}})", "q", "").empty());
  EXPECT_TRUE(read_searxng_reply("[1,2]", "q", "").empty());
}

TEST(WebSearchStandIn, RequestRepliesAndFailures) {
  auto& searx = extra_stand_in(0, script_file("searxng_search.json"));
  // The outer spaces are trimmed before the query is sent.
  auto found = search(searx.base_url(), "  cell biology ", "Module: cells");
  ASSERT_TRUE(std::holds_alternative<std::vector<WebResult>>(found));
  const auto& list = std::get<std::vector<WebResult>>(found);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].url, "https://www.nih.gov/cell-biology-basics");
  EXPECT_EQ(list[0].publisher, "nih.gov");
  EXPECT_EQ(list[1].title, "Cells: a guide");
  // The score stays in the JSON, so the receiver can see it.
  EXPECT_EQ(to_json(list[0]).dump().find(R"("score":)") != std::string::npos, true);
  ASSERT_EQ(searx.requests().size(), 1u);
  const auto sent = searx.requests()[0];
  // The context passed to the search does not appear in the request.
  EXPECT_EQ(sent.query, "q=cell%20biology&format=json&language=en");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("User-Agent"), "Tessellon/0.1");

  // A blank query asks nothing.
  searx.reset();
  auto blank = search(searx.base_url(), "   ");
  EXPECT_TRUE(std::get<std::vector<WebResult>>(blank).empty());
  EXPECT_TRUE(searx.requests().empty());

  // Here the server does answer, but with nothing usable. That counts as finding nothing, unlike
  // the refused connection below.
  for (const char* script : {"searxng_json_disabled.json", "searxng_unavailable.json"}) {
    auto& off = extra_stand_in(0, script_file(script));
    auto answer = search(off.base_url(), "tides");
    ASSERT_TRUE(std::holds_alternative<std::vector<WebResult>>(answer)) << script;
    EXPECT_TRUE(std::get<std::vector<WebResult>>(answer).empty()) << script;
  }

  // Nothing listening: not attached, without the library's text.
  const std::string gone = refused_address();
  EXPECT_EQ(std::get<std::string>(search(gone, "tides")), "SearXNG is not attached.");
}
