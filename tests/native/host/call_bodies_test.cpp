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

}  // namespace
