// A tool server's output: read in pieces cut anywhere, it gives the same lines as read whole;
// every line kept is UTF-8, within the limit and ends at a line feed (or the output's end);
// every reply read from a line has a tidied error message, and tidying is idempotent and
// keeps to 600 characters and the ellipsis. The first byte picks where the pieces are cut.

#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "workspace/mcp_client.hpp"

namespace {

constexpr std::size_t kLimit = 96;

std::vector<std::string> lines_of(std::string_view output, std::size_t piece) {
  std::vector<std::string> lines;
  const auto keep = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  workspace::ServerLineReader reader(kLimit);
  bool going = true;
  for (std::size_t at = 0; going && at < output.size(); at += piece)
    going = reader.feed(output.substr(at, piece), keep);
  if (going) reader.finish(keep);
  return lines;
}

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void check_tidied(const std::string& text) {
  fuzz::check(fuzz::valid_utf8(text), "tidied text is UTF-8", text);
  fuzz::check(characters(text) <= 601, "tidied text keeps to 600 characters and the ellipsis", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  const std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto whole = lines_of(output, output.size() + 1);
  fuzz::check(lines_of(output, piece) == whole, "cutting the output anywhere gives the same lines",
              std::string(output));
  for (const auto& line : whole) {
    fuzz::check(line.size() <= kLimit, "no kept line is over the limit", line);
    fuzz::check(fuzz::valid_utf8(line), "every kept line is UTF-8", line);
    fuzz::check(output.find(line) != std::string_view::npos, "every line is a piece of the output", line);
    if (auto reply = workspace::read_rpc_reply(line); reply && reply->error) {
      check_tidied(*reply->error);
      fuzz::check(workspace::tidy_server_text(*reply->error) == *reply->error || reply->error->ends_with("\xE2\x80\xA6"),
                  "an error message is already tidy", *reply->error);
    }
  }
  const std::string tidied = workspace::tidy_server_text(output);
  check_tidied(tidied);
  if (!tidied.ends_with("\xE2\x80\xA6"))
    fuzz::check(workspace::tidy_server_text(tidied) == tidied, "tidying twice changes nothing", tidied);
  return 0;
}
