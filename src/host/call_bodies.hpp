#pragma once
// Long texts of page calls that travel beside their call, as the body of a request to the
// program's own scheme, kept by the ticket the page chose until the call takes them.
//
// The page posts the call at once, naming each such text by ticket, and sends the texts
// alongside; whichever comes first waits for the other. Only the body that needs a text
// waits for it, so calls made meanwhile are not held up by megabytes on their way.
// Everything is kept per page: a window's page that reloads or goes ends the waits of its
// calls, and texts or calls of that page that come late are refused.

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

// A text for `ticket` from that page has arrived; nothing when it could not be read.
void arrive(const std::string& label, std::uint64_t page, const std::string& ticket,
            std::optional<std::string> text);

// The text will not come (its request failed on the page's side).
void fail(const std::string& label, std::uint64_t page, const std::string& ticket);

// Waits until every text the call names in `bodies` has arrived or will not come, and puts
// each into its argument. The error sentence when one will not come. Any thread but the UI
// thread, which must stay free to receive the texts.
std::optional<std::string> receive(Call& call);

// UI thread. Ends every wait of the window's page and forgets its texts: it has gone, or a
// new page is loading in its place.
void forget_page(const std::string& label);

// Test hook: while held, arriving texts are kept back from the calls that wait for them.
void hold(bool on);

}  // namespace host::call_bodies
