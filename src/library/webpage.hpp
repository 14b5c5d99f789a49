#pragma once
// Reading one web page the person pasted: plain http(s) links only, never this machine or a
// private network (checked on the text of every address and again on every address actually
// connected to), redirects followed here one hop at a time, at most 12 MB. The bytes come back
// raw; judging them is the page's job.

#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/args.hpp"
#include "host/app.hpp"

namespace library {

inline constexpr std::size_t kPageLimit = 12 * 1024 * 1024;
inline constexpr int kMaxPageRedirects = 5;
inline constexpr std::chrono::milliseconds kPageConnectTimeout{8000};
inline constexpr std::chrono::milliseconds kPageTotalTimeout{20000};

inline constexpr std::string_view kNotAWebAddress = "That is not a web address.";
inline constexpr std::string_view kOnlyHttp = "Only http and https links can be read.";
inline constexpr std::string_view kNoSite = "That link has no site in it.";
inline constexpr std::string_view kPrivateGiven = "Links to this machine or a private network can't be read.";
inline constexpr std::string_view kPrivateRedirect = "That link led to a private address, which can't be read.";
inline constexpr std::string_view kTooLarge = "That page is too large to read (12 MB at most).";
inline constexpr std::string_view kCouldNotReach = "Couldn't reach that page: ";
inline constexpr std::string_view kCouldNotRead = "Couldn't read that page: ";

struct FetchedPage {
  std::string url;  // the final address, serialised
  std::string content_type;
  std::uint16_t status = 0;
  std::string body;
};

// The reply record; the body as a JSON array of numbers 0 to 255.
nlohmann::ordered_json to_json(const FetchedPage& page);

// Loopback ports a test lets through both checks, for the literal host 127.0.0.1 only.
struct FetchAllowance {
  std::vector<std::uint16_t> loopback_ports;
  bool allows(std::string_view host, std::uint16_t port) const;
};

// A parsed address: its WHATWG serialisation and the parts the checks read.
struct WebAddress {
  std::string url;
  std::string scheme;
  std::string host;  // lower-case ASCII; IPv6 in brackets
  std::uint16_t port = 0;
};

// This machine and private networks, judged on the text of a host: localhost and names
// ending ".local" or ".internal", and IP addresses in the private ranges (brackets around
// an IPv6 address are ignored). A name that is not an IP address is not private here; the
// check at connect time catches names that lead to private addresses.
bool is_private_host(std::string_view host);
// The same ranges for an address about to be connected to (IPv4-mapped IPv6 judged as IPv4).
bool is_private_address(const sockaddr* address);

// The checks on a given address, in order: a URL at all, http or https, a host, and not
// private; the first that fails gives its sentence.
std::variant<WebAddress, std::string> check_web_address(std::string_view text, const FetchAllowance& allowance = {});

struct FetchOptions {
  FetchAllowance allowance;
  std::vector<std::string> resolve;  // "name:port:address" in place of name resolution (tests)
  std::chrono::milliseconds total = kPageTotalTimeout;
};

using FetchDone = std::function<void(std::variant<FetchedPage, std::string>)>;
// `done` runs once, on the HTTP engine's thread or at once for a refused address.
void fetch_web_page(std::string_view url, const FetchOptions& options, FetchDone done);

// The command (a task).
void fetch_web_page_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace library
