// Tool-call benchmark: call_tool round trips (write, reader thread, reply channel, parse) to
// a compiled stand-in that answers at once, beside the floor measured in the same run: a bare
// write-a-line, read-a-line loop to the same stand-in in echo mode over the same kind of pipes.
// With the path of server-everything's installed entry as the second argument, its echo tool
// is timed too. Prints the median and 95th percentile of each in microseconds.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "workspace/mcp_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median, p95;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 95 / 100)]};
}

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

workspace::McpConnection started(const std::string& line) {
  auto connection = workspace::start_server_process(line, std::filesystem::current_path());
  if (auto* error = std::get_if<std::string>(&connection)) fail(*error);
  auto& c = std::get<workspace::McpConnection>(connection);
  auto handshake = workspace::start_handshake(c);
  if (auto* error = std::get_if<std::string>(&handshake)) fail(*error);
  return std::move(c);
}

std::vector<double> tool_calls(workspace::McpConnection& connection, const std::string& tool,
                               const nlohmann::json& arguments, int runs) {
  std::vector<double> samples;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    auto called = workspace::call_tool(connection, tool, arguments);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (auto* error = std::get_if<std::string>(&called)) fail(*error);
  }
  return samples;
}

std::vector<double> bare_lines(const std::string& stand_in, int runs) {
  auto started = platform::start_child({{stand_in, "echo"}, {}, true});
  if (auto* error = std::get_if<std::string>(&started)) fail(*error);
  auto& child = std::get<platform::Child>(started);
  // The same bytes a tool call writes.
  const std::string line =
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"text":"hi"},"name":"echo"}})" "\n";
  std::vector<double> samples;
  std::string got;
  char buffer[8192];
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    if (auto error = child.write_stdin(line)) fail(*error);
    got.clear();
    while (got.empty() || got.back() != '\n') {
      const ssize_t n = ::read(child.stdout_fd(), buffer, sizeof buffer);
      if (n <= 0) fail("the echo stand-in ended");
      got.append(buffer, static_cast<std::size_t>(n));
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string stand_in = std::filesystem::path(argv[0]).parent_path() / "tool_call_stand_in";
  const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto connection = started(stand_in + " answer");
  const Figures call = figures(tool_calls(connection, "echo", {{"text", "hi"}}, runs));
  const Figures floor = figures(bare_lines(stand_in, runs));
  std::printf("tool call round trip   median %8.1f us  p95 %8.1f us\n", call.median, call.p95);
  std::printf("bare line round trip   median %8.1f us  p95 %8.1f us  (floor)\n", floor.median, floor.p95);
  std::printf("ratio of medians %.2f (target: within 2)\n", call.median / floor.median);
  if (argc > 2) {
    auto everything = started(std::string("node ") + argv[2] + " stdio");
    const Figures echo = figures(tool_calls(everything, "echo", {{"message", "hi"}}, std::max(50, runs / 10)));
    std::printf("server-everything echo median %8.1f us  p95 %8.1f us\n", echo.median, echo.p95);
  }
  return 0;
}
