#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "host/test_hooks.hpp"
#include "library/webpage.hpp"
#include "support/stand_in.hpp"

using namespace library;
using namespace std::chrono_literals;
using nlohmann::json;
using tessellon::fakes::FakeServer;

namespace {

// Blocks until the callback delivers its outcome. The callback holds the promise by reference, so
// this frame has to stay until the answer arrives: after 60 seconds the EXPECT records a failure,
// but get() still waits. The callback may answer once only, since a second set_value throws.
std::variant<FetchedPage, std::string> fetch(const std::string& url, const FetchOptions& options) {
  std::promise<std::variant<FetchedPage, std::string>> answer;
  auto future = answer.get_future();
  fetch_web_page(url, options, [&](auto outcome) { answer.set_value(std::move(outcome)); });
  EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
  return future.get();
}

// Gives text for a page too, such as "(a page, status 200)", so a test that expected a refusal
// fails with a readable difference instead of an exception from std::get.
std::string error_of(const std::variant<FetchedPage, std::string>& outcome) {
  return std::holds_alternative<std::string>(outcome) ? std::get<std::string>(outcome) : "(a page, status " +
                                                         std::to_string(std::get<FetchedPage>(outcome).status) + ")";
}

// One stand-in of this file's own, started on first use and never stopped.
FakeServer& server(std::size_t index, const json& routes) {
  return test_support::extra_stand_in(index, json{{"routes", routes}}.dump());
}

json route(const std::string& path, json response) {
  // json::array spells out the list of one response, because a bare braced single value can be
  // read as the value itself.
  return {{"method", "GET"}, {"path", path}, {"responses", json::array({std::move(response)})}};
}

// The target goes into Location unchanged, so a test can pass a full address, a path or a relative
// name.
json redirect_to(const std::string& target, int status = 302) {
  return {{"status", status}, {"headers", {{"Location", target}}}};
}

json page(const std::string& body, const std::string& type = "text/html; charset=utf-8") {
  return {{"status", 200}, {"headers", {{"Content-Type", type}}}, {"body", body}};
}

FetchOptions allowing(const FakeServer& s) {
  FetchOptions options;
  options.allowance.loopback_ports = {static_cast<std::uint16_t>(s.port())};
  return options;
}

std::string at(const FakeServer& s, const std::string& path) { return s.base_url() + path; }

}  // namespace

TEST(PrivateHosts, TheEdgeList) {
  struct Case { const char* host; bool is_private; } cases[] = {
      {"LOCALHOST", true}, {"localhost", true}, {"printer.local", true}, {"db.internal", true},
      {"localhost.example.com", false},  // only begins with localhost
      {"[::1]", true}, {"[fd12::1]", true}, {"[::ffff:127.0.0.1]", true}, {"[2001:db8::1]", false},
      {"[fe80::1]", true}, {"[::]", true}, {"[::ffff:8.8.8.8]", false},
      {"100.64.0.1", true}, {"100.127.255.255", true}, {"100.128.0.1", false},
      {"0.0.0.0", true}, {"0.1.2.3", false},  // only the exact 0.0.0.0
      {"172.15.0.1", false}, {"172.16.0.1", true}, {"172.31.255.255", true}, {"172.32.0.1", false},
      {"10.1.2.3", true}, {"127.8.8.8", true}, {"192.168.1.1", true}, {"169.254.169.254", true},
      {"8.8.8.8", false}, {"example.com", false},
      {"a.localhost", false},  // a name: refused only when connecting (it leads to loopback)
  };
  for (const auto& c : cases) EXPECT_EQ(is_private_host(c.host), c.is_private) << c.host;
}

// What check_web_address makes of a pasted address: the host of the address it accepts, or
// the sentence it refuses with.
struct AddressCase {
  const char* input;
  // Exactly one of host and error is set in a row. The tests branch on error and then compare with
  // host, so a row with both null would compare a string with a null pointer.
  const char* host;   // null when refused
  const char* error;  // null when accepted
};
const AddressCase kAddresses[] = {
    {"  https://Example.COM/a b  ", "example.com", nullptr},  // spaces around are trimmed
    {"example.com/page", nullptr, "That is not a web address."},
    {"ftp://example.com/file", nullptr, "Only http and https links can be read."},
    {"mailto:someone@example.com", nullptr, "Only http and https links can be read."},
    {"javascript:alert(1)", nullptr, "Only http and https links can be read."},
    {"file:///etc/passwd", nullptr, "Only http and https links can be read."},
    {"http://", nullptr, "That is not a web address."},
    {"http://LOCALHOST:8080/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://printer.local/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://localhost.example.com/", "localhost.example.com", nullptr},
    {"http://[::1]/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://[fd12::1]/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://[::ffff:127.0.0.1]/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://[::ffff:7f00:1]/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://[2001:db8::1]/", "[2001:db8::1]", nullptr},
    {"http://[2001:DB8:0:0::1]/", "[2001:db8::1]", nullptr},
    {"http://2130706433/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://0x7f.1/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://127.1/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://127.0.0.%31/", nullptr, "Links to this machine or a private network can't be read."},
    // An escape left after one decoding is no host character ("0%%331" reads "0%31").
    {"Http:/0%%331/331/6", nullptr, "That is not a web address."},
    {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://0/", nullptr, "Links to this machine or a private network can't be read."},
    {"http://100.128.0.1/", "100.128.0.1", nullptr},
    {"http://a.localhost:8080/", "a.localhost", nullptr},  // refused only when connecting
    {"http://m\xc3\xbcnchen.DE/", "xn--mnchen-3ya.de", nullptr},
    {"https://user:pw@site.org:443/x?q=1#f", "site.org", nullptr},
};

TEST(WebAddressCheck, AcceptsPlainLinksAndRefusesTheRest) {
  for (const auto& c : kAddresses) {
    auto checked = check_web_address(c.input);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(checked)) << c.input;
      EXPECT_EQ(std::get<std::string>(checked), c.error) << c.input;
    } else {
      // The message reads the refusal sentence with std::get, which works because gtest evaluates
      // it only when the assertion fails, and then the variant holds the string.
      ASSERT_TRUE(std::holds_alternative<WebAddress>(checked)) << c.input << ": " << std::get<std::string>(checked);
      EXPECT_EQ(std::get<WebAddress>(checked).host, c.host) << c.input;
    }
  }
  // Takes the normalised address and throws if the text was refused. The cases below show that a
  // scheme's default port is dropped while 8080 stays, an empty path becomes a slash, dot segments
  // are resolved, and spaces and non-ASCII bytes are percent-encoded.
  auto serialised = [](const char* text) { return std::get<WebAddress>(check_web_address(text)).url; };
  EXPECT_EQ(serialised("HTTP://Example.com:80/a b?c d#e f"), "http://example.com/a%20b?c%20d#e%20f");
  EXPECT_EQ(serialised("https://site.org:443/\xc3\xbc?q=\xc3\xbc"), "https://site.org/%C3%BC?q=%C3%BC");
  EXPECT_EQ(serialised("http://site.org:8080"), "http://site.org:8080/");
  EXPECT_EQ(serialised("http://site.org/a/../b/./c"), "http://site.org/b/c");
}

// Every host the check accepts or refuses as private is the host a WHATWG parser (Node's URL)
// finds in the same text.
TEST(WebAddressCheck, HostsAgreeWithNodesUrlParser) {
  json inputs = json::array();
  // Rows refused for other reasons are left out: they have no host to compare, and some, such as
  // "example.com/page", make Node's URL constructor throw, which would end the whole script.
  // Testing host first keeps a null error from being turned into a string.
  for (const auto& c : kAddresses)
    if (c.host || std::string(c.error) == "Links to this machine or a private network can't be read.") inputs.push_back(c.input);
  // The inputs travel in a file, so their quotes, percent signs and non-ASCII bytes never pass
  // through the shell.
  const std::string file = ::testing::TempDir() + "/whatwg-inputs.json";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fputs(inputs.dump().c_str(), f); std::fclose(f); }
  // The script stands in single quotes for the shell, so inside it only double quotes can be used.
  // With -e, process.argv[1] is the first argument after the script, here the file name.
  const std::string command = std::string(TESSELLON_NODE) +
                              " -e 'const l=JSON.parse(require(\"fs\").readFileSync(process.argv[1],\"utf8\"));"
                              "console.log(JSON.stringify(l.map(t=>new URL(t.trim()).hostname)))' " + file;
  std::FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  // fgets returns at most 4095 characters at a time, and appending the pieces rebuilds an output
  // line longer than the buffer.
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  // pclose waits for Node to exit, so the output is read to its end first. A zero status also
  // shows that no input made the script throw.
  ASSERT_EQ(::pclose(out), 0);
  const json hosts = json::parse(text);
  // Results are matched to inputs by position, so the counts must agree before the loop indexes
  // both.
  ASSERT_EQ(hosts.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string input = inputs[i];
    // A private host is refused before a host is handed out; parse it with the allowance instead.
    FetchAllowance everything;
    auto checked = check_web_address(input, everything);
    std::string ours = std::holds_alternative<WebAddress>(checked) ? std::get<WebAddress>(checked).host : "";
    if (ours.empty()) {
      // Refused as private: the text check saw the same host WHATWG does.
      EXPECT_TRUE(is_private_host(hosts[i].get<std::string>())) << input << " -> " << hosts[i];
    } else {
      EXPECT_EQ(ours, hosts[i].get<std::string>()) << input;
    }
  }
}

TEST(FetchAllowance, OnlyExactLoopbackPortsAndOnlyWithAutomation) {
  EXPECT_EQ(host::test_hooks::parse_fetch_allowance("127.0.0.1:8123, 127.0.0.1:9 localhost:80,127.0.0.1:0,"
                                                    "127.0.0.1:70000 10.0.0.1:80 127.0.0.1:12x"),
            (std::vector<std::uint16_t>{8123, 9}));
  ::setenv("TESSELLON_TEST_FETCH_ALLOW", "127.0.0.1:8123", 1);
  // The variable holds a valid entry at this point, so the empty result shows that setting it is
  // not enough by itself.
  EXPECT_TRUE(host::test_hooks::fetch_allowance().empty());  // this program was not started with --automation
  ::unsetenv("TESSELLON_TEST_FETCH_ALLOW");

  FetchAllowance allowance{{8123}};
  EXPECT_TRUE(allowance.allows("127.0.0.1", 8123));
  EXPECT_FALSE(allowance.allows("127.0.0.1", 8124));
  EXPECT_FALSE(allowance.allows("localhost", 8123));
  auto checked = check_web_address("http://127.0.0.1:8124/", allowance);
  EXPECT_EQ(std::get<std::string>(checked), "Links to this machine or a private network can't be read.");
  EXPECT_EQ(std::get<WebAddress>(check_web_address("http://127.0.0.1:8123/x", allowance)).url, "http://127.0.0.1:8123/x");
}

TEST(FetchWebPage, PagesStatusesAndContentTypes) {
  auto& s = server(0, json::array({
                          route("/page", page("<p>hello</p>")),
                          route("/missing", {{"status", 404}, {"headers", {{"Content-Type", "text/html"}}}, {"body", "gone"}}),
                          route("/odd-type", {{"status", 200}, {"headers", {{"Content-Type", "text/caf\xc3\xa9"}}}, {"body", "x"}}),
                          route("/pdf", {{"status", 200}, {"headers", {{"Content-Type", "application/pdf"}}},
                                         {"body", json::array({{{"hex", "25 50 44 46 00 ff"}}})}}),
                      }));
  auto ok = fetch(at(s, "/page"), allowing(s));
  ASSERT_TRUE(std::holds_alternative<FetchedPage>(ok)) << error_of(ok);
  EXPECT_EQ(std::get<FetchedPage>(ok).body, "<p>hello</p>");
  EXPECT_EQ(std::get<FetchedPage>(ok).content_type, "text/html; charset=utf-8");
  EXPECT_EQ(std::get<FetchedPage>(ok).url, at(s, "/page"));
  // These eight characters fix url as the first member; alphabetical order would put body ahead of
  // it.
  EXPECT_EQ(to_json(std::get<FetchedPage>(ok)).dump().substr(0, 8), R"({"url":")");
  const auto sent = s.requests().at(0);
  // A type without a q value counts as 1, so HTML, XHTML and PDF are preferred to plain text at
  // 0.9 and to anything else at 0.5.
  EXPECT_EQ(sent.header("Accept"), "text/html,application/xhtml+xml,application/pdf,text/plain;q=0.9,*/*;q=0.5");
  EXPECT_TRUE(sent.header("User-Agent").starts_with("Tessellon/1.0 (+"));

  auto missing = fetch(at(s, "/missing"), allowing(s));
  EXPECT_EQ(std::get<FetchedPage>(missing).status, 404);  // not a failure here
  EXPECT_EQ(std::get<FetchedPage>(missing).body, "gone");
  // A content type with non-ASCII bytes is reported as empty, and the fetch still succeeds.
  EXPECT_EQ(std::get<FetchedPage>(fetch(at(s, "/odd-type"), allowing(s))).content_type, "");
  auto pdf = std::get<FetchedPage>(fetch(at(s, "/pdf"), allowing(s)));
  // The length is given because the body contains a zero byte, where a plain literal would end
  // after %PDF.
  EXPECT_EQ(pdf.body, std::string("%PDF\x00\xff", 6));
  // The body becomes a list of byte values, from 37 for hex 25 to 255 for hex ff, since a lone ff
  // byte is not valid UTF-8 and cannot stand in a JSON string.
  EXPECT_EQ(to_json(pdf)["body"].dump(), "[37,80,68,70,0,255]");
}

TEST(FetchWebPage, RedirectsAreFollowedFiveTimesAndNoMore) {
  json routes = json::array();
  // Builds a chain in which /r1 leads to /r2 and so on up to /r7, with 302 on odd steps and 301 on
  // even ones. Starting at /r2 takes five redirects to the end, and starting at /r1 takes six.
  for (int i = 1; i <= 6; ++i) routes.push_back(route("/r" + std::to_string(i), redirect_to("/r" + std::to_string(i + 1), i % 2 ? 302 : 301)));
  routes.push_back(route("/r7", page("end")));
  routes.push_back(route("/r2b", redirect_to("r3")));  // relative to the current address
  auto& s = server(0, routes);
  auto five = fetch(at(s, "/r2"), allowing(s));
  ASSERT_TRUE(std::holds_alternative<FetchedPage>(five)) << error_of(five);
  EXPECT_EQ(std::get<FetchedPage>(five).url, at(s, "/r7"));  // the final address
  EXPECT_EQ(std::get<FetchedPage>(five).body, "end");
  EXPECT_EQ(error_of(fetch(at(s, "/r1"), allowing(s))), "Couldn't reach that page: Number of redirects hit maximum amount");
  // This path also takes exactly five redirects, from /r2b to /r3 and on to /r7, so it stays
  // within the limit.
  EXPECT_EQ(std::get<FetchedPage>(fetch(at(s, "/r2b"), allowing(s))).body, "end");
}

TEST(FetchWebPage, PrivateTargetsAreRefusedBeforeAnyConnection) {
  auto& q = server(1, json::array({route("/", page("private"))}));
  const std::string qport = std::to_string(q.port());
  auto& s = server(0, json::array({
                          route("/to-lan", redirect_to("http://192.168.1.1/")),
                          route("/to-localhost-name", redirect_to("http://a.localhost:" + qport + "/")),
                          route("/to-other-port", redirect_to("http://127.0.0.1:" + qport + "/")),
                          route("/to-name", redirect_to("http://inside.test:" + qport + "/")),
                          route("/to-ftp", redirect_to("ftp://example.com/file")),
                          route("/to-file", redirect_to("file:///etc/passwd")),
                      }));
  const std::size_t q_before = q.connections_accepted();
  FetchOptions options = allowing(s);
  // The refusals arise at different points: from the host's text, from the address a name leads
  // to, from a port outside the allowance, or from a scheme that is not followed. The private ones
  // say "That link led to", unlike the sentence for an address given directly.
  struct Case { const char* path; const char* error; } cases[] = {
      {"/to-lan", "That link led to a private address, which can't be read."},
      {"/to-localhost-name", "That link led to a private address, which can't be read."},  // refused at connect
      {"/to-other-port", "That link led to a private address, which can't be read."},     // not in the allowance
      {"/to-ftp", "Couldn't reach that page: Unsupported protocol"},
      {"/to-file", "Couldn't reach that page: Unsupported protocol"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(fetch(at(s, c.path), options)), c.error) << c.path;
  EXPECT_EQ(q.connections_accepted(), q_before);  // Q saw no connection

  // Names this test maps to private addresses, given directly and as a redirect target; the
  // stand-in behind them sees no connection either way.
  for (const char* address : {"127.0.0.1", "10.0.0.1", "::1"}) {
    FetchOptions mapped = options;
    // An entry reads host:port:address, so the address starts after the second colon and ::1 needs
    // no brackets.
    mapped.resolve = {"inside.test:" + qport + ":" + address};
    EXPECT_EQ(error_of(fetch("http://inside.test:" + qport + "/", mapped)),
              "Links to this machine or a private network can't be read.") << address;
    EXPECT_EQ(error_of(fetch(at(s, "/to-name"), mapped)), "That link led to a private address, which can't be read.")
        << address;
  }
  EXPECT_EQ(q.connections_accepted(), q_before);
}

TEST(FetchWebPage, ProxiesFromTheEnvironmentAreNotUsed) {
  // It has no routes, so a fetch sent through it could not return the body "direct".
  auto& proxy = server(1, json::array());
  auto& s = server(0, json::array({route("/page", page("direct"))}));
  const std::size_t proxy_before = proxy.connections_accepted();
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  ::setenv("https_proxy", proxy.base_url().c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.base_url().c_str(), 1);
  // The proxy variables must be set before this call and are removed straight after it, ahead of
  // the checks, so later tests do not inherit them.
  auto outcome = fetch(at(s, "/page"), allowing(s));
  ::unsetenv("http_proxy");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(std::get<FetchedPage>(outcome).body, "direct") << error_of(outcome);
  EXPECT_EQ(proxy.connections_accepted(), proxy_before);  // the proxy saw nothing
}

TEST(FetchWebPage, TwelveMegabytesAndNotOneByteMore) {
  // The body is described as one letter repeated, so the test need not build twelve megabytes
  // itself. The chunked form announces no size, so the limit has to hold by counting what arrives.
  auto big = [](std::size_t bytes, bool chunked) {
    json response = {{"status", 200}, {"headers", {{"Content-Type", "text/plain"}}},
                     {"body", json::array({{{"text", "a"}, {"repeat", bytes}}})}};
    if (chunked) response["transfer"] = "chunked";  // no Content-Length
    return response;
  };
  auto& s = server(0, json::array({
                          route("/exact", big(kPageLimit, false)),
                          route("/over", big(kPageLimit + 1, false)),
                          route("/exact-chunked", big(kPageLimit, true)),
                          route("/over-chunked", big(kPageLimit + 1, true)),
                      }));
  // The limit is inclusive: a body of exactly kPageLimit bytes arrives whole, with or without an
  // announced length, and one more byte turns either form into an error.
  for (const char* path : {"/exact", "/exact-chunked"}) {
    auto outcome = fetch(at(s, path), allowing(s));
    ASSERT_TRUE(std::holds_alternative<FetchedPage>(outcome)) << path << ": " << error_of(outcome);
    EXPECT_EQ(std::get<FetchedPage>(outcome).body.size(), kPageLimit) << path;
  }
  for (const char* path : {"/over", "/over-chunked"})
    EXPECT_EQ(error_of(fetch(at(s, path), allowing(s))), "That page is too large to read (12 MB at most).") << path;
}

TEST(FetchWebPage, ADripPastTheTotalTimeFails) {
  json drip = {{"status", 200}, {"headers", {{"Content-Type", "text/plain"}}}, {"transfer", "chunked"}, {"body", json::array()}};
  // Twenty pieces 200 ms apart would take about four seconds, far beyond the 600 ms allowed below.
  // Data keeps trickling in, so it is the total time that runs out.
  for (int i = 0; i < 20; ++i) drip["body"].push_back({{"text", "x"}, {"delay_ms", 200}});
  auto& s = server(0, json::array({route("/drip", drip)}));
  FetchOptions options = allowing(s);
  options.total = 600ms;
  const std::string error = error_of(fetch(at(s, "/drip"), options));
  // The sentence says "read" rather than "reach", which sets a transfer that breaks off apart from
  // the redirect failures above. The rest is only searched for "timed out", leaving its exact
  // wording open.
  EXPECT_TRUE(error.starts_with("Couldn't read that page: ")) << error;
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
}
