/*
 * Checks which capture requests are refused outright, which raise a question, and how its answer
 * is reused. Learner plays the person asked: CapturePermission hands it an answer callback, and
 * the test calls that callback later to allow or refuse. A request can therefore be answered
 * inside decide or only once the open question is settled. The last test drives ScriptedDialogs
 * instead, from a file of answer lines to the log it writes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/capture_permission.hpp"
#include "host/test_dialogs.hpp"

namespace {

using host::CapturePermission;
using host::CaptureRequest;

// The learner's side: every question is recorded and stays open until the test answers it.
struct Learner {
  int asked = 0;
  std::vector<std::function<void(bool)>> open;
  // The lambda keeps this, so a Learner must stay where it was built. The member comes last so
  // that the counter and the list exist before it.
  CapturePermission permission{[this](std::function<void(bool)> answer) {
    ++asked;
    open.push_back(std::move(answer));
  }};

  // The answer if it came at once; a request left waiting is answered later into its own slot.
  std::optional<bool> decide(const CaptureRequest& request) {
    // The slot is shared because the callback can run after this function has returned, when a
    // plain local would be gone. An empty result means the question is still open.
    auto got = std::make_shared<std::optional<bool>>();
    permission.decide(request, [got](bool allow) { *got = allow; });
    return *got;
  }
};

CaptureRequest microphone(bool own = true) { return {.own_page = own, .audio = true}; }

TEST(CapturePermission, OnlyTheMicrophoneOfOurOwnPagesIsEverAskedFor) {
  struct Case {
    const char* what;
    CaptureRequest request;
  } refused[] = {
      {"a camera", {.own_page = true, .video = true}},
      {"a camera with the microphone", {.own_page = true, .audio = true, .video = true}},
      {"the screen", {.own_page = true, .display = true}},
      {"the screen with its sound", {.own_page = true, .audio = true, .display = true}},
      {"the microphone for another origin", microphone(false)},
      {"the device list for another origin", {.own_page = false, .device_list = true}},
      {"nothing at all", {.own_page = true}},
  };
  for (const auto& c : refused) {
    // A new Learner for each case keeps one decision from influencing the next.
    Learner learner;
    // Comparing with false also rules out an empty result, so the refusal must come at once and
    // not wait for an answer.
    EXPECT_EQ(learner.decide(c.request), false) << c.what;
    EXPECT_EQ(learner.asked, 0) << c.what;
  }
}

TEST(CapturePermission, TheFirstMicrophoneRequestAsksOnceAndEveryLaterOneGetsTheAnswer) {
  for (const bool allow : {true, false}) {
    Learner learner;
    std::vector<bool> answers;
    // Two requests while the question is open wait for the same answer.
    learner.permission.decide(microphone(), [&](bool a) { answers.push_back(a); });
    learner.permission.decide(microphone(), [&](bool a) { answers.push_back(a); });
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(learner.asked, 1);
    // One call settles both waiting requests, which is why two equal answers are expected.
    learner.open[0](allow);
    EXPECT_EQ(answers, std::vector<bool>({allow, allow}));
    EXPECT_EQ(learner.decide(microphone()), allow);
    EXPECT_EQ(learner.asked, 1) << "asked once per run";
    EXPECT_EQ(learner.permission.microphone(), allow);
  }
}

TEST(CapturePermission, TheDeviceListFollowsTheMicrophoneWithoutAsking) {
  Learner learner;
  const CaptureRequest list{.own_page = true, .device_list = true};
  // The list request is refused immediately and does not open the microphone question itself.
  EXPECT_EQ(learner.decide(list), false) << "names stay hidden before the microphone was allowed";
  EXPECT_EQ(learner.asked, 0);
  EXPECT_EQ(learner.decide(microphone()), std::nullopt);
  learner.open[0](true);
  EXPECT_EQ(learner.decide(list), true);

  // The first Learner has already been allowed, so the refusal needs a fresh one.
  Learner refusing;
  // The result is dropped, but the call is needed: it puts the question into open[0].
  refusing.decide(microphone());
  refusing.open[0](false);
  EXPECT_EQ(refusing.decide(list), false);
}

TEST(CapturePermission, TheScriptedDialogAnswersAllowOnlyForItsAllowLine) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("capture-permission-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto answers = dir / "answers";
  const auto log = dir / "log";
  {
    // The temporary stream closes at the end of the statement, so the lines are on disk before the
    // dialogs read them.
    std::ofstream(answers) << "allow\ncancel\nsave /tmp/x\n";
  }
  host::test_dialogs::ScriptedDialogs dialogs(answers, log);
  EXPECT_TRUE(dialogs.allow(host::kMicrophoneQuestion));
  EXPECT_FALSE(dialogs.allow(host::kMicrophoneQuestion));
  EXPECT_FALSE(dialogs.allow(host::kMicrophoneQuestion)) << "a line of another kind refuses";
  EXPECT_FALSE(dialogs.allow(host::kMicrophoneQuestion)) << "no line left refuses";
  // The dialogs object is still alive here, so an entry must reach the file when the answer is
  // given, not at destruction.
  std::ifstream in(log);
  std::string first;
  std::getline(in, first);
  // The question is inserted unescaped, so this comparison holds only while its text has no
  // character that JSON must escape.
  EXPECT_EQ(first, std::string(R"({"dialog":"allow","question":")") + host::kMicrophoneQuestion + R"(","answer":true})");
  std::filesystem::remove_all(dir);
}

}  // namespace
