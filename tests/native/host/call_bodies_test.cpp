#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "host/call_bodies.hpp"

namespace {

using namespace std::chrono_literals;
namespace cb = host::call_bodies;

constexpr const char* kTicket = "0123456789abcdef0123456789abcdef";

// A call of `label` naming one text under the argument "json".
host::Call call_of(const std::string& label, const std::string& ticket = kTicket) {
  host::Call call;
  call.window = label;
  call.cmd = "save_workspace";
  call.args = nlohmann::json::object();
  call.bodies["json"] = ticket;
  call.page = cb::page_of(label);
  return call;
}

// The answer of `receive` for the call, once it has one.
std::future<std::pair<std::optional<std::string>, host::Call>> receiving(host::Call call) {
  return std::async(std::launch::async, [call]() mutable {
    auto error = cb::receive(call);
    return std::make_pair(error, call);
  });
}

TEST(CallBodies, TicketsHaveThePagesForm) {
  struct Case { const char* ticket; bool ok; } cases[] = {
      {kTicket, true},
      {"0123456789ABCDEF0123456789abcdef", false},  // upper case is not what the page makes
      {"0123456789abcdef", false},                  // too short
      {"0123456789abcdef0123456789abcdef0", false},
      {"../../etc/passwd0123456789abcdef", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cb::is_ticket(c.ticket), c.ok) << c.ticket;
}

TEST(CallBodies, ATextMeetsItsCallWhicheverComesFirst) {
  // The text first.
  cb::arrive("first", cb::page_of("first"), kTicket, std::string("early text"));
  host::Call early = call_of("first");
  EXPECT_EQ(cb::receive(early), std::nullopt);
  EXPECT_EQ(early.args["json"], "early text");
  EXPECT_TRUE(early.bodies.empty());

  // The call first: it waits until the text comes.
  auto pending = receiving(call_of("second"));
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  cb::arrive("second", cb::page_of("second"), kTicket, std::string("late text"));
  auto [error, late] = pending.get();
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(late.args["json"], "late text");
}

TEST(CallBodies, ACallWhoseTextWillNotComeIsRefused) {
  auto failed = receiving(call_of("failing"));
  cb::fail("failing", cb::page_of("failing"), kTicket);
  EXPECT_EQ(failed.get().first, "The call's text could not be handed to the program.");

  // A text that could not be read counts as not coming.
  cb::arrive("unread", cb::page_of("unread"), kTicket, std::nullopt);
  host::Call unread = call_of("unread");
  EXPECT_TRUE(cb::receive(unread).has_value());
}

TEST(CallBodies, APageThatGoesEndsTheWaitsOfItsCalls) {
  auto waiting = receiving(call_of("reloading"));
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  const auto before = cb::page_of("reloading");
  cb::forget_page("reloading");
  EXPECT_TRUE(waiting.get().first.has_value());

  // A text of the page before, and a call of it that comes late, are refused.
  cb::arrive("reloading", before, kTicket, std::string("stale"));
  host::Call stale = call_of("reloading");
  stale.page = before;
  EXPECT_TRUE(cb::receive(stale).has_value());
}

TEST(CallBodies, AWindowTakesOnlyItsOwnTexts) {
  cb::arrive("owner", cb::page_of("owner"), kTicket, std::string("owner's text"));
  auto other = receiving(call_of("other"));
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
  cb::forget_page("other");
  EXPECT_TRUE(other.get().first.has_value());
  host::Call mine = call_of("owner");
  EXPECT_EQ(cb::receive(mine), std::nullopt);
  EXPECT_EQ(mine.args["json"], "owner's text");
}

TEST(CallBodies, HeldTextsReachTheirCallsOnRelease) {
  cb::hold(true);
  auto held = receiving(call_of("held"));
  cb::arrive("held", cb::page_of("held"), kTicket, std::string("kept back"));
  EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout);
  cb::hold(false);
  EXPECT_EQ(held.get().second.args["json"], "kept back");
}

TEST(CallBodies, BytesBesideACallReachItAsBytes) {
  const std::string raw("\x00\xff\x80 bytes", 9);
  cb::arrive("bytes", cb::page_of("bytes"), kTicket, raw);
  host::Call call = call_of("bytes");
  call.byte_bodies.insert("json");
  EXPECT_EQ(cb::receive(call), std::nullopt);
  ASSERT_TRUE(call.args["json"].is_binary());
  EXPECT_EQ(std::string(call.args["json"].get_binary().begin(), call.args["json"].get_binary().end()), raw);
}

TEST(CallBodies, ATextInPiecesReachesItsCallJoined) {
  const auto page = cb::page_of("pieces");
  auto waiting = receiving(call_of("pieces"));
  cb::arrive("pieces", page, kTicket, std::string("one, "), true);
  cb::arrive("pieces", page, kTicket, std::string("two, "), true);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "the call waits for the last piece";
  cb::arrive("pieces", page, kTicket, std::string("three"));
  EXPECT_EQ(waiting.get().second.args["json"], "one, two, three");

  // A piece that could not be read refuses the call; a reload drops the pieces so far.
  cb::arrive("broken", cb::page_of("broken"), kTicket, std::string("one"), true);
  cb::arrive("broken", cb::page_of("broken"), kTicket, std::nullopt, true);
  host::Call broken = call_of("broken");
  EXPECT_TRUE(cb::receive(broken).has_value());
  cb::arrive("reloaded", cb::page_of("reloaded"), kTicket, std::string("before"), true);
  cb::forget_page("reloaded");
  cb::arrive("reloaded", cb::page_of("reloaded"), kTicket, std::string("after"));
  host::Call after = call_of("reloaded");
  EXPECT_EQ(cb::receive(after), std::nullopt);
  EXPECT_EQ(after.args["json"], "after");
}

// ---- reply parts ----

TEST(CallBodies, AReplyPartIsHandedOnceToItsOwnPageOnly) {
  const auto now = std::chrono::steady_clock::now();
  auto keep = [&](const std::string& label, const std::string& body) {
    auto ticket = cb::keep_reply_part(label, cb::page_of(label), {body, false}, now);
    EXPECT_TRUE(ticket && cb::is_ticket(*ticket)) << label;
    return ticket.value_or("");
  };
  const std::string mine = keep("keeper", "kept text"), second = keep("keeper", "second text");
  EXPECT_NE(mine, second);

  struct Case { const char* what; std::string label, ticket; std::optional<std::string> body; } cases[] = {
      {"another window", "stranger", mine, std::nullopt},
      {"a ticket never given", "keeper", std::string(32, '0'), std::nullopt},
      {"a ticket of another form", "keeper", mine.substr(0, 31), std::nullopt},
      {"the owner", "keeper", mine, "kept text"},
      {"the owner again", "keeper", mine, std::nullopt},  // once only
      {"the second part", "keeper", second, "second text"},
  };
  for (const auto& c : cases) {
    auto part = cb::redeem_reply_part(c.label, c.ticket, now);
    EXPECT_EQ(part ? std::optional(part->body) : std::nullopt, c.body) << c.what;
  }
}

TEST(CallBodies, AReplyPartGoesWithItsPageAndAfterItsLife) {
  const auto now = std::chrono::steady_clock::now();
  // A reload (or a closed window) drops what its page had not fetched, and a reply of the
  // page before is not kept.
  const auto before = cb::page_of("reloaded");
  auto stale = cb::keep_reply_part("reloaded", before, {"old page", false}, now);
  ASSERT_TRUE(stale);
  cb::forget_page("reloaded");
  EXPECT_FALSE(cb::redeem_reply_part("reloaded", *stale, now));
  EXPECT_FALSE(cb::keep_reply_part("reloaded", before, {"late reply", false}, now));

  // A part not fetched within its life is dropped; one fetched just before is handed over.
  auto early = cb::keep_reply_part("slow", cb::page_of("slow"), {"early", true}, now);
  auto late = cb::keep_reply_part("slow", cb::page_of("slow"), {"late", true}, now + 1s);
  ASSERT_TRUE(early && late);
  auto just_in_time = cb::redeem_reply_part("slow", *late, now + 1s + cb::kReplyPartLife - 1ms);
  ASSERT_TRUE(just_in_time);
  EXPECT_TRUE(just_in_time->bytes);
  EXPECT_FALSE(cb::redeem_reply_part("slow", *early, now + cb::kReplyPartLife));
  // Dropped for good, not only refused at that time.
  EXPECT_FALSE(cb::redeem_reply_part("slow", *early, now));
}

}  // namespace
