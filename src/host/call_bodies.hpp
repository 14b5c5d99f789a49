#pragma once
// Long texts and bytes that travel beside the channel's messages, as bodies of requests to the
// program's own scheme: arguments of page calls, kept by the ticket the page chose until the
// call takes them, and long parts of replies, kept by a ticket the host chose until the page
// fetches them.
//
// The page posts the call at once, naming each such text by ticket, and sends the texts
// alongside; whichever comes first waits for the other. Only the body that needs a text
// waits for it, so calls made meanwhile are not held up by megabytes on their way.
// Everything is kept per page: a window's page that reloads or goes ends the waits of its
// calls, and texts or calls of that page that come late are refused.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/app.hpp"

namespace host::call_bodies {

// Whether `ticket` has the form the page gives it (32 lower-case hexadecimal digits).
bool is_ticket(const std::string& ticket);

// The page now shown in the window `label`, counted up each time it loads anew.
// Read on the UI thread when a call or a text of that window comes in.
std::uint64_t page_of(const std::string& label);

// A text for `ticket` from that page has arrived; nothing when it could not be read. A long
// text comes in pieces, in order: each but the last has `more` set, and the call gets them
// joined once the last has come.
void arrive(const std::string& label, std::uint64_t page, const std::string& ticket,
            std::optional<std::string> text, bool more = false);

// The text will not come (its request failed on the page's side).
void fail(const std::string& label, std::uint64_t page, const std::string& ticket);

// Waits until every text the call names in `bodies` has arrived or will not come, and puts
// each into its argument (as JSON bytes for the names in `byte_bodies`). The error sentence
// when one will not come. Any thread but the UI thread, which must stay free to receive them.
std::optional<std::string> receive(Call& call);

// UI thread. Ends every wait of the window's page and forgets its texts and the reply parts
// kept for it: it has gone, or a new page is loading in its place.
void forget_page(const std::string& label);

// ---- replies ----

// A reply part of this many bytes or more (a text), or any bytes, is fetched by the page
// beside the reply rather than carried in it.
inline constexpr std::size_t kLongReplyPart = 256 * 1024;
// A part the page has not fetched within this time is dropped.
inline constexpr std::chrono::seconds kReplyPartLife{60};

struct ReplyPart {
  std::string body;
  bool bytes = false;  // raw bytes; otherwise UTF-8 text
};

// Keeps `part` for the page counted `page` in the window `label` under a new ticket (128 bits
// from the system's random source, in the form is_ticket checks), which it returns; nothing
// when that page has gone. Parts past their life are dropped first. Any thread.
std::optional<std::string> keep_reply_part(const std::string& label, std::uint64_t page, ReplyPart part,
                                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The part kept under `ticket` for the page now shown in the window `label`, handed over once;
// nothing for a ticket of another window, of a page before, used, expired or never given.
// Tickets are compared in constant time.
std::optional<ReplyPart> redeem_reply_part(const std::string& label, const std::string& ticket,
                                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Test hook: while held, arriving texts are kept back from the calls that wait for them.
void hold(bool on);

}  // namespace host::call_bodies
