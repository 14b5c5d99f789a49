// Child processes: their own session, exit codes after signals, and writing to one that is gone.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/child_process.hpp"

namespace {

using namespace std::chrono_literals;

// Collects a child's output until the stream ends. The deadline is fixed once before the loop, so
// the 30 seconds cover all reads together. A read that yields no count ends the loop just as a
// count of 0 does, and the caller gets what arrived so far.
std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (auto n = platform::read_until(fd, buffer, sizeof buffer, deadline)) {
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

TEST(ChildProcess, RunsInItsOwnSessionWithOnlyThreeStreams) {
  // `$$` is the shell's own pid. Leaving `$(ps ...)` unquoted lets the shell squeeze the padding
  // of `ps` into single spaces, so the output can be compared exactly.
  auto started = platform::start_child({{"/bin/sh", "-c", "echo $(ps -o sid= -o pgid= $$); ls /proc/self/fd | wc -l"}, {}, false});
  ASSERT_TRUE(std::holds_alternative<platform::Child>(started)) << std::get<std::string>(started);
  auto& child = std::get<platform::Child>(started);
  const std::string out = read_all(child.stdout_fd());
  const std::string id = std::to_string(child.pid());
  // Session and group are the child's own id; ls sees 0, 1, 2 and the folder it opened.
  EXPECT_EQ(out, id + " " + id + "\n4\n");
  EXPECT_EQ(std::get<int>(child.wait()), 0);
}

TEST(ChildProcess, ExitCodesAndDeathBySignal) {
  struct Case {
    const char* line;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
  // Death by a signal is reported the way shells do it, as 128 plus the signal number: SIGTERM
  // (15) gives 143 and SIGKILL (9) gives 137.
  for (const auto& c : cases) {
    auto started = platform::start_child({{"/bin/sh", "-c", c.line}, {}, false});
    auto& child = std::get<platform::Child>(started);
    EXPECT_EQ(std::get<int>(child.wait()), c.code) << c.line;
  }
}

TEST(ChildProcess, WritingToAChildThatIsGoneIsAnErrorNotASignal) {
  auto started = platform::start_child({{"/bin/sh", "-c", "exec 0<&-; exit 0"}, {}, true});
  auto& child = std::get<platform::Child>(started);
  // Waiting first makes sure the reading end is gone; while it was open, early bytes could still
  // fit in the pipe without an error.
  EXPECT_EQ(std::get<int>(child.wait()), 0);
  auto error = child.write_stdin(std::string(200000, 'x'));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Broken pipe");
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  // The failure comes back from start_child itself, so there is no child to wait for.
  auto started = platform::start_child({{"/no/such/program"}, {}, false});
  ASSERT_TRUE(std::holds_alternative<std::string>(started));
  EXPECT_EQ(std::get<std::string>(started), "No such file or directory");
}

}  // namespace
