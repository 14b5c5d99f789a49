/*
 * Checks a web address and fetches the page behind it, refusing private and local network
 * addresses. checked_address trims and parses the text, normalised brings it into one form, and
 * is_private_host judges the resulting host before a FetchJob starts. The job requests one hop at
 * a time, and its connect_check judges the socket address as well. A redirect stops the hop, and
 * follow resolves, checks and starts the next one under the same deadline. The handlers leave
 * `failure` or `location` behind, which on_done reads before the transfer's own result.
 */
#include "library/webpage.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "commands/records.hpp"
#include "host/test_hooks.hpp"
#include "net/http.hpp"

namespace library {

namespace {

// ---- address ranges ----

bool is_private_ipv4(std::uint32_t a) {  // host byte order
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return a == 0 || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
         in(0xA9FE0000, 16) || in(0x64400000, 10);
}

bool is_private_ipv6(const std::uint8_t (&b)[16]) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMapped, 12) == 0)
    return is_private_ipv4((std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) | b[15]);
  bool zero_prefix = std::all_of(b, b + 15, [](std::uint8_t x) { return x == 0; });
  if (zero_prefix && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);  // fc00::/7, fe80::/10
}

bool is_loopback_literal(const sockaddr* address) {
  return address->sa_family == AF_INET &&
         ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) == 0x7F000001;
}

std::uint16_t port_of(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return 0;
}

// ---- addresses through libcurl's URL parser ----

struct UrlHandle {
  // The default constructor allocates a handle here. The constructor that takes a handle replaces
  // this initialiser, so nothing is allocated and then lost.
  CURLU* h = curl_url();
  UrlHandle() = default;
  explicit UrlHandle(CURLU* owned) : h(owned) {}
  // The destructor frees the handle, so a copy would free it twice.
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(h); }

  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* value = nullptr;
    // A part the address does not have is an error code to libcurl and an empty optional here,
    // which lets callers tell a missing query from a present one.
    if (curl_url_get(h, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    // libcurl allocated the string, so it is copied first and released with libcurl's own
    // function.
    curl_free(value);
    return out;
  }
};

// Other schemes are let through the parser so that normalised can answer not_http for them instead
// of a general parse failure. Spaces are let through because percent_encoded writes them as "%20"
// later.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;

// WHATWG's percent-encode sets, on top of C0 controls and everything above "~".
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

// "%" is in none of the sets, so an escape already in the text, such as "%20", is not encoded a
// second time. Bytes above "~" are escaped one by one: 0xE9 has the halves 14 and 9 and becomes
// "%E9".
std::string percent_encoded(std::string_view raw, std::string_view set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x20 || c > 0x7E || set.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The WHATWG form of an IPv6 address: lower-case hexadecimal pieces, the longest run of two
// or more zero pieces (the first of equal runs) written "::".
std::string whatwg_ipv6(const std::uint8_t (&b)[16]) {
  std::array<unsigned, 8> pieces{};
  // Bytes are in network order: 0x20 and 0x01 make the piece 0x2001.
  for (int i = 0; i < 8; ++i) pieces[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
  // Starting at length 1 means that a single zero piece is never shortened, and the strict
  // comparison below keeps the first of two equal runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    // When no zero was found `j` has not moved, so the index must be advanced by hand or the loop
    // would not end.
    i = j == i ? i + 1 : j;
  }
  std::string out;
  char piece[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A piece before the run has already written its own ":", so one more completes the "::".
      // With 2001:db8:0:0:0:0:0:1 the text is "2001:db8:" at index 2, becomes "2001:db8::", and
      // the skip of best_len - 1 = 5 plus the loop's own step leads to index 8 - 1 = 7.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i < 7) out += ':';
  }
  return out;
}

// UTS #46 as WHATWG's "domain to ASCII" uses it: hyphen and length rules are not checked.
std::optional<std::string> domain_to_ascii(std::string_view host) {
  // Opened once, at the first call, and shared by later ones. If opening fails the null stays, and
  // every host name is refused from then on.
  static UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (idna == nullptr) return std::nullopt;
  // These errors are tolerated; a bit outside this mask refuses the host.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // If the result does not fit, ICU reports an overflow as a failure status, so the host is
  // refused and never cut short.
  std::string out(std::max<std::size_t>(256, host.size() * 4), '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// checked_address gives each of these its own message; follow tells only not_http apart from the
// rest.
enum class AddressProblem { not_an_address, not_http, no_site };

// The parts of a parsed address, its host mapped and normalised and set back into the handle.
std::variant<WebAddress, AddressProblem> normalised(UrlHandle& url) {
  WebAddress out;
  out.scheme = url.get(CURLUPART_SCHEME).value_or("");
  if (out.scheme != "http" && out.scheme != "https") return AddressProblem::not_http;
  const std::string raw_host = url.get(CURLUPART_HOST).value_or("");
  if (raw_host.empty()) return AddressProblem::no_site;
  if (raw_host.front() == '[') {
    // Takes what stands between "[" and the first "%" or "]": in "[::1]" the bracket is at 4, so 4
    // - 1 = 3 characters, "::1", are taken.
    std::string inner = raw_host.substr(1, raw_host.find_first_of("%]") - 1);
    std::uint8_t bytes[16];
    if (inet_pton(AF_INET6, inner.c_str(), bytes) != 1) return AddressProblem::not_an_address;
    out.host = "[" + whatwg_ipv6(bytes) + "]";
  } else {
    // The mapping lower-cases and turns full-width and other compatible forms into ASCII;
    // what it gives may be an IPv4 address in one of its short or numeric forms, which
    // libcurl's parser writes out in full. The host arrives percent-decoded once; a "%" left
    // after that ("0%%331" reads "0%31") is no character of a host name, and a second decoding
    // would turn it into another host ("01", that is 0.0.0.1) than the one judged here.
    auto ascii = domain_to_ascii(raw_host);
    if (!ascii || ascii->empty() || ascii->find('%') != std::string::npos) return AddressProblem::not_an_address;
    UrlHandle again;
    if (curl_url_set(again.h, CURLUPART_URL, ("http://" + *ascii + "/").c_str(), 0) != CURLUE_OK)
      return AddressProblem::not_an_address;
    out.host = again.get(CURLUPART_HOST).value_or("");
    if (out.host.empty()) return AddressProblem::not_an_address;
  }
  // The handle must carry the same host as `out`, because a later relative Location is resolved
  // against the handle.
  if (curl_url_set(url.h, CURLUPART_HOST, out.host.c_str(), 0) != CURLUE_OK) return AddressProblem::not_an_address;
  // The flag makes libcurl give the scheme's own port when the address names none, so allowance
  // checks have a real number to compare.
  const auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = static_cast<std::uint16_t>(port ? std::stoul(*port) : 0);
  const std::uint16_t default_port = out.scheme == "https" ? 443 : 80;

  std::string text = out.scheme + "://";
  if (auto user = url.get(CURLUPART_USER)) {
    text += percent_encoded(*user, kUserinfoSet);
    if (auto password = url.get(CURLUPART_PASSWORD)) text += ":" + percent_encoded(*password, kUserinfoSet);
    text += "@";
  }
  text += out.host;
  if (out.port != default_port) text += ":" + std::to_string(out.port);
  text += percent_encoded(url.get(CURLUPART_PATH).value_or("/"), kPathSet);
  if (auto query = url.get(CURLUPART_QUERY)) text += "?" + percent_encoded(*query, kQuerySet);
  if (auto fragment = url.get(CURLUPART_FRAGMENT)) text += "#" + percent_encoded(*fragment, kFragmentSet);
  out.url = std::move(text);
  return out;
}

// WHATWG's trimming: C0 controls and spaces at the ends go, tabs and line breaks anywhere.
std::string trimmed_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// A scheme before the first ":" (letter, then letters, digits, "+", "-", "."), lower-cased.
std::optional<std::string> leading_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The first character must be a letter; digits, "+", "-" and "." count only after it. Any
    // other character before the colon, such as the "/" in "a/b:c", means there is no scheme.
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::nullopt;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

// Other 3xx statuses, such as 304, are not followed and are handed back as the page's status.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// One byte outside tab and printable ASCII discards the whole value, not just that byte.
std::string visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c > 0x7E) return {};
  return std::string(value);
}

// ---- one read, hop by hop ----

struct FetchJob : std::enable_shared_from_this<FetchJob> {
  FetchOptions options;
  FetchDone done;
  // Set once for the whole read, so a chain of redirects shares one time budget instead of getting
  // a new one at each hop.
  std::chrono::steady_clock::time_point deadline;
  int redirects = 0;
  WebAddress at;    // the address of the hop in flight
  UrlHandle where;  // the same, for resolving a Location against it

  // Guards `id` and `stop_wanted`, which the thread that starts a hop and the engine's callbacks
  // both use.
  std::mutex mu;
  // 0 means that the engine's id for the current hop is not known yet.
  net::RequestId id = 0;
  bool stop_wanted = false;
  // Set while a hop runs, on the engine thread.
  std::optional<std::string> location;
  // Set when this job itself gives up on a hop. The hop is then cancelled, and on_done reports
  // this text instead of the cancellation.
  std::optional<std::string> failure;
  FetchedPage page;

  void stop_hop() {
    std::lock_guard lock(mu);
    if (id != 0) net::Engine::shared().cancel(id);
    else stop_wanted = true;  // the starter cancels once it has the id
  }

  void start_hop() {
    // The cast cuts to whole milliseconds, so 0.9 ms left counts as 0 and ends the read here with
    // the timeout message.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done(std::string(kCouldNotReach) + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    // State from the previous hop must go before the next request: an old `location` would be
    // followed again, and old page fields would mix with the new reply.
    location.reset();
    failure.reset();
    page = {};
    // Each hop overwrites this, so the finished page carries the address it was finally read from,
    // not the one first given.
    page.url = at.url;

    net::Request request;
    request.url = at.url;
    request.headers = {{"Accept", "text/html,application/xhtml+xml,application/pdf,text/plain;q=0.9,*/*;q=0.5"},
                       {"User-Agent", "Tessellon/1.0 (+https://example.invalid) reading a page the person asked about"}};
    request.connect_timeout = kPageConnectTimeout;
    request.total_timeout = left;
    request.max_redirects = 0;  // every hop is checked here before it is requested
    request.resolve = options.resolve;
    const bool allowed_loopback = options.allowance.allows(at.host, at.port);
    request.connect_check = [allowed_loopback, port = at.port](const sockaddr* address) {
      if (allowed_loopback && is_loopback_literal(address) && port_of(address) == port) return true;
      return !is_private_address(address);
    };

    // The handlers hold shared ownership, which keeps the job alive after start_hop and
    // fetch_web_page have returned.
    auto self = shared_from_this();
    net::Handlers handlers;
    handlers.on_headers = [self](int status, const net::Headers& headers) { self->on_headers(status, headers); };
    handlers.on_data = [self](std::string_view bytes) {
      // Data may still arrive after a stop was requested; it is dropped so that the first failure
      // stands.
      if (self->failure) return;
      // Checked before appending, so the body never grows past kPageLimit, whatever length the
      // server declared or left out.
      if (self->page.body.size() + bytes.size() > kPageLimit) {
        self->failure = std::string(kTooLarge);
        return self->stop_hop();
      }
      self->page.body.append(bytes);
    };
    handlers.on_done = [self](const net::Result& result) { self->on_done(result); };
    {
      // Must come before the start: callbacks can run before start returns, and clearing the
      // fields later would wipe out a stop they had asked for.
      std::lock_guard lock(mu);
      id = 0;
      stop_wanted = false;
    }
    const net::RequestId started = net::Engine::shared().start(std::move(request), std::move(handlers));
    std::lock_guard lock(mu);
    id = started;
    // A callback asked to stop while `id` was still 0, so the cancel it could not make is made
    // here.
    if (stop_wanted) net::Engine::shared().cancel(started);
  }

  void on_headers(int status, const net::Headers& headers) {
    if (is_redirect(status)) {
      // A redirect status without a Location header has nowhere to go and is treated as an
      // ordinary page.
      if (auto target = net::header_value(headers, "Location")) {
        location = std::string(*target);
        return stop_hop();
      }
    }
    page.status = static_cast<std::uint16_t>(status);
    page.content_type = visible_ascii(net::header_value(headers, "Content-Type").value_or(""));
    if (auto length = net::header_value(headers, "Content-Length")) {
      // A declared length above the limit is refused before any of the body is read.
      const std::string digits(*length);
      // Only plain digits are taken as a length. More than 15 of them are refused unparsed, and up
      // to 15 always fit std::stoull, so it cannot throw here.
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
          (digits.size() > 15 || std::stoull(digits) > kPageLimit)) {
        failure = std::string(kTooLarge);
        return stop_hop();
      }
      // The space is reserved in one go, which saves regrowing the body; the declared length is
      // not relied on for the limit.
      if (!digits.empty() && digits.size() <= 15 && digits.find_first_not_of("0123456789") == std::string::npos)
        page.body.reserve(static_cast<std::size_t>(std::stoull(digits)));
    }
  }

  void on_done(const net::Result& result) {
    // `failure` and `location` come first because both were followed by a cancel, so `result`
    // would describe the cancellation and not the reason for it.
    if (failure) return done(*failure);
    if (location) return follow(*location);
    switch (result.end) {
      case net::Result::End::ok:
        // The HTTP status is not judged: a 404 with a body is a page like any other, and its
        // status goes back with it.
        return done(std::move(page));
      case net::Result::End::blocked:
        // With no redirect so far, the private address came from the caller; after one, it came
        // from a site.
        return done(std::string(redirects == 0 ? kPrivateGiven : kPrivateRedirect));
      case net::Result::End::failed:
        // Status 0 means that no reply had begun, so the site was not reached; otherwise the reply
        // broke off while being read.
        return done((result.status == 0 ? std::string(kCouldNotReach) : std::string(kCouldNotRead)) + result.error);
      case net::Result::End::idle:
      case net::Result::End::cancelled:
      case net::Result::End::refused:
        return done(std::string(kCouldNotReach) + (result.error.empty() ? result.message() : result.error));
    }
  }

  void follow(const std::string& target) {
    // Tested before counting, so exactly kMaxPageRedirects redirects are followed and the next one
    // fails.
    if (redirects == kMaxPageRedirects)
      return done(std::string(kCouldNotReach) + curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    ++redirects;
    UrlHandle next(curl_url_dup(where.h));
    const CURLUcode rc = curl_url_set(next.h, CURLUPART_URL, target.c_str(), kParseFlags);
    if (rc != CURLUE_OK) return done(std::string(kCouldNotReach) + curl_url_strerror(rc));
    auto checked = normalised(next);
    if (auto* problem = std::get_if<AddressProblem>(&checked)) {
      return done(std::string(kCouldNotReach) + (*problem == AddressProblem::not_http
                                                     ? curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)
                                                     : curl_url_strerror(CURLUE_BAD_HOSTNAME)));
    }
    auto& address = std::get<WebAddress>(checked);
    // A redirect gets the same host check as the first address, so a public page cannot lead the
    // read to a private one.
    if (is_private_host(address.host) && !options.allowance.allows(address.host, address.port))
      return done(std::string(kPrivateRedirect));
    at = std::move(address);
    // `at` and `where` must change together, before start_hop. After the swap `next` owns the old
    // handle and frees it on return.
    std::swap(where.h, next.h);
    start_hop();
  }
};

}  // namespace

nlohmann::ordered_json to_json(const FetchedPage& page) {
  nlohmann::ordered_json out;
  out["url"] = page.url;
  out["content_type"] = page.content_type;
  out["status"] = page.status;
  out["body"] = commands::bytes_to_json<nlohmann::ordered_json>(
      std::span(reinterpret_cast<const std::uint8_t*>(page.body.data()), page.body.size()));
  return out;
}

// The comparison is with the normalised host, so "localhost" and "[::1]" stay refused even when
// their port is listed.
bool FetchAllowance::allows(std::string_view host, std::uint16_t port) const {
  return host == "127.0.0.1" && std::find(loopback_ports.begin(), loopback_ports.end(), port) != loopback_ports.end();
}

// Judges names and written-out addresses without any lookup. Callers pass the normalised host,
// since inet_pton reads only the full four-part IPv4 form and would not recognise "127.1".
bool is_private_host(std::string_view text) {
  std::string host(text);
  for (auto& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (host == "localhost" || host.ends_with(".local") || host.ends_with(".internal")) return true;
  // IPv6 hosts arrive in brackets, which inet_pton does not accept.
  std::string_view bare = host;
  while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
  const std::string address(bare);
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return is_private_ipv4(ntohl(v4.s_addr));
  std::uint8_t v6[16];
  if (inet_pton(AF_INET6, address.c_str(), v6) == 1) return is_private_ipv6(v6);
  return false;
}

bool is_private_address(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return is_private_ipv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  if (address->sa_family == AF_INET6) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr, 16);
    return is_private_ipv6(bytes);
  }
  return true;  // no other family is a web address
}

namespace {

// On success `url` is left holding the normalised address, which fetch_web_page needs as the base
// for redirects; check_web_address throws it away.
std::variant<WebAddress, std::string> checked_address(std::string_view text, const FetchAllowance& allowance,
                                                      UrlHandle& url) {
  const std::string input = trimmed_input(text);
  const CURLUcode rc = curl_url_set(url.h, CURLUPART_URL, input.c_str(), kParseFlags);
  if (rc != CURLUE_OK) {
    // Addresses of other schemes libcurl does not read ("mailto:x") are still addresses.
    const auto scheme = leading_scheme(input);
    // "mailto:x" has the scheme "mailto" and gets the message about schemes; text with no scheme,
    // or with http but otherwise unreadable, gets the general one.
    if (scheme && *scheme != "http" && *scheme != "https") return std::string(kOnlyHttp);
    return std::string(kNotAWebAddress);
  }
  auto checked = normalised(url);
  if (auto* problem = std::get_if<AddressProblem>(&checked)) {
    switch (*problem) {
      case AddressProblem::not_http: return std::string(kOnlyHttp);
      case AddressProblem::no_site: return std::string(kNoSite);
      case AddressProblem::not_an_address: return std::string(kNotAWebAddress);
    }
  }
  auto& address = std::get<WebAddress>(checked);
  if (is_private_host(address.host) && !allowance.allows(address.host, address.port)) return std::string(kPrivateGiven);
  return std::move(address);
}

}  // namespace

std::variant<WebAddress, std::string> check_web_address(std::string_view text, const FetchAllowance& allowance) {
  UrlHandle url;
  return checked_address(text, allowance, url);
}

void fetch_web_page(std::string_view url, const FetchOptions& options, FetchDone done) {
  auto job = std::make_shared<FetchJob>();
  // Parsed straight into the job's own handle, so `where` and `at` describe the same address from
  // the first hop on.
  auto checked = checked_address(url, options.allowance, job->where);
  // A refused address is reported through `done` before this function returns, so callers must be
  // ready for the callback during the call itself.
  if (auto* error = std::get_if<std::string>(&checked)) return done(std::move(*error));
  job->at = std::get<WebAddress>(std::move(checked));
  job->options = options;
  job->done = std::move(done);
  // Needed before start_hop, which works out the first hop's time from it.
  job->deadline = std::chrono::steady_clock::now() + options.total;
  job->start_hop();
}

void fetch_web_page_command(host::App&, const commands::Args& args, host::Reply reply) {
  FetchOptions options;
  // The loopback ports that may be read come from the test hooks alone; the command's arguments
  // cannot add to them.
  options.allowance.loopback_ports = host::test_hooks::fetch_allowance();
  // The outcome may arrive after this command has returned, so the callback owns `reply`.
  fetch_web_page(args.text("url"), options, [reply = std::move(reply)](std::variant<FetchedPage, std::string> outcome) {
    if (auto* error = std::get_if<std::string>(&outcome)) return reply(host::CommandResult::failure(std::move(*error)));
    reply(host::CommandResult::success(to_json(std::get<FetchedPage>(outcome))));
  });
}

}  // namespace library
