/*
 * Keeps long texts and bytes that travel beside calls and replies, each under a window label and a
 * ticket. For calls, `arrive` joins the pieces and settles the text, while `receive` blocks until
 * it is there and puts it into the arguments. For replies, keep_reply_part stores a part and
 * redeem_reply_part hands it out once. Each window has a page count; forget_page raises it, drops
 * what the old page left and wakes the waiting calls. One mutex guards all of this.
 */
#include "host/call_bodies.hpp"

#include <sodium.h>

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace host::call_bodies {

namespace {

constexpr const char* kNotHanded = "The call's text could not be handed to the program.";

struct Body {
  // Settled without a text means that the text failed.
  bool settled = false;  // arrived, or will not come
  std::optional<std::string> text;
};

// Texts by window label and ticket.
using Key = std::pair<std::string, std::string>;

// Guards all the variables below; `current`, `settle` and `drop_expired` expect the caller to hold
// it.
std::mutex g_mu;
std::condition_variable g_cv;
std::map<Key, Body> g_bodies;
std::map<std::string, std::uint64_t> g_pages;
bool g_held = false;
// Finished texts set aside while g_held is on, in order of arrival.
std::vector<std::pair<Key, std::optional<std::string>>> g_kept_back;
// Texts whose last piece has not come yet.
std::map<Key, std::string> g_pieces;

// Reply parts waiting for their page.
struct Kept {
  std::string label;
  std::uint64_t page = 0;
  std::string ticket;
  std::chrono::steady_clock::time_point kept_at;
  ReplyPart part;
};
std::list<Kept> g_kept;

// A window not yet in the map counts as page 0, the same answer page_of gives.
bool current(const std::string& label, std::uint64_t page) {
  auto it = g_pages.find(label);
  return (it == g_pages.end() ? 0 : it->second) == page;
}

void settle(const Key& key, std::optional<std::string> text) {
  // Creates the entry if needed, so a text may arrive before its call asks for it.
  Body& body = g_bodies[key];
  if (body.settled) return;  // a ticket is used once
  body.settled = true;
  body.text = std::move(text);
  // Wakes every waiter, since calls waiting for different tickets share one condition variable.
  g_cv.notify_all();
}

// There is no timer: old parts go when the next part is kept or redeemed.
void drop_expired(std::chrono::steady_clock::time_point now) {
  std::erase_if(g_kept, [&](const Kept& kept) { return now - kept.kept_at >= kReplyPartLife; });
}

std::string new_ticket() {
  // Repeated calls are fine: sodium_init returns 1 when already initialised, and only a negative
  // value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("the system's random source is not available");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string ticket;
  // Two hex digits per byte, high half first: 0x3f gives "3f", and 16 bytes give the 32 characters
  // is_ticket expects.
  for (unsigned char b : bytes) {
    ticket.push_back(hex[b >> 4]);
    ticket.push_back(hex[b & 15]);
  }
  return ticket;
}

}  // namespace

bool is_ticket(const std::string& ticket) {
  if (ticket.size() != 32) return false;
  for (char c : ticket)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::uint64_t page_of(const std::string& label) {
  std::lock_guard lock(g_mu);
  auto it = g_pages.find(label);
  return it == g_pages.end() ? 0 : it->second;
}

void arrive(const std::string& label, std::uint64_t page, const std::string& ticket, std::optional<std::string> text,
            bool more) {
  std::lock_guard lock(g_mu);
  if (!current(label, page)) return;
  const Key key{label, ticket};
  // A text sent whole skips g_pieces. In pieces, "ab" with `more` is stored, then "cd" without it
  // makes "abcd", which is settled below.
  if (text && (more || g_pieces.contains(key))) {
    std::string& so_far = g_pieces[key];
    if (so_far.empty()) so_far = std::move(*text);
    else so_far.append(*text);
    if (more) return;
    // The joined text is moved out before the erase, which destroys the string `so_far` refers to.
    text = std::move(so_far);
    g_pieces.erase(key);
  } else if (!text) {
    // A missing text means failure, so the pieces collected so far are dropped and the ticket is
    // settled empty.
    g_pieces.erase(key);
  }
  if (g_held) {
    g_kept_back.emplace_back(Key{label, ticket}, std::move(text));
    return;
  }
  settle({label, ticket}, std::move(text));
}

void fail(const std::string& label, std::uint64_t page, const std::string& ticket) {
  std::lock_guard lock(g_mu);
  if (!current(label, page)) return;
  g_pieces.erase({label, ticket});
  // Settles at once even while texts are held back.
  settle({label, ticket}, std::nullopt);
}

std::optional<std::string> receive(Call& call) {
  // Tickets are waited for one after another, but the texts may arrive in any order.
  for (const auto& [name, ticket] : call.bodies) {
    std::unique_lock lock(g_mu);
    // Checked under the same lock that adds the entry below; for a page already gone, that entry
    // would have nobody to settle or remove it.
    if (!current(call.window, call.page)) return std::string(kNotHanded);
    const Key key{call.window, ticket};
    // Puts an unsettled entry in place, so that a missing entry during the wait can only mean the
    // page was forgotten.
    g_bodies.try_emplace(key);
    // The entry goes when its page does; a page counted on means it went.
    g_cv.wait(lock, [&] {
      auto it = g_bodies.find(key);
      return it == g_bodies.end() || it->second.settled;
    });
    // Looked up afresh, because the lock was released during the wait and the map may have
    // changed.
    auto it = g_bodies.find(key);
    if (it == g_bodies.end() || !it->second.text) {
      if (it != g_bodies.end()) g_bodies.erase(it);
      // Arguments filled by earlier rounds stay filled and `bodies` is not cleared, so the caller
      // must answer with this error and not run the call.
      return std::string(kNotHanded);
    }
    if (call.byte_bodies.contains(name)) {
      const std::string& text = *it->second.text;
      call.args[name] = nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
    } else {
      call.args[name] = std::move(*it->second.text);
    }
    g_bodies.erase(it);
  }
  // With the list empty, a second `receive` on the same call returns at once.
  call.bodies.clear();
  return std::nullopt;
}

void forget_page(const std::string& label) {
  std::lock_guard lock(g_mu);
  // Raised under the same lock as the erasing, so a late piece from the old page fails the
  // `current` check and cannot bring an entry back.
  ++g_pages[label];
  std::erase_if(g_bodies, [&](const auto& entry) { return entry.first.first == label; });
  std::erase_if(g_kept_back, [&](const auto& entry) { return entry.first.first == label; });
  std::erase_if(g_pieces, [&](const auto& entry) { return entry.first.first == label; });
  std::erase_if(g_kept, [&](const Kept& kept) { return kept.label == label; });
  g_cv.notify_all();
}

std::optional<std::string> keep_reply_part(const std::string& label, std::uint64_t page, ReplyPart part,
                                           std::chrono::steady_clock::time_point now) {
  std::string ticket = new_ticket();
  std::lock_guard lock(g_mu);
  drop_expired(now);
  // The page may have gone while its call was running; nothing is then stored and the caller gets
  // no ticket.
  if (!current(label, page)) return std::nullopt;
  g_kept.push_back({label, page, ticket, now, std::move(part)});
  return ticket;
}

std::optional<ReplyPart> redeem_reply_part(const std::string& label, const std::string& ticket,
                                           std::chrono::steady_clock::time_point now) {
  // Also ensures that both tickets have 32 characters, the length the comparison below reads from
  // each.
  if (!is_ticket(ticket)) return std::nullopt;
  std::lock_guard lock(g_mu);
  drop_expired(now);
  // Every kept ticket is compared, in full, so the time taken tells nothing of how close
  // a guess came.
  auto found = g_kept.end();
  for (auto it = g_kept.begin(); it != g_kept.end(); ++it)
    if (sodium_memcmp(it->ticket.data(), ticket.data(), ticket.size()) == 0) found = it;
  // A ticket presented by another window is refused, and the part stays for its own window.
  if (found == g_kept.end() || found->label != label || !current(label, found->page)) return std::nullopt;
  ReplyPart part = std::move(found->part);
  g_kept.erase(found);
  return part;
}

void hold(bool on) {
  std::lock_guard lock(g_mu);
  g_held = on;
  if (on) return;
  // Settled in order of arrival; texts of pages forgotten meanwhile have already been removed.
  for (auto& [key, text] : g_kept_back) settle(key, std::move(text));
  g_kept_back.clear();
}

}  // namespace host::call_bodies
