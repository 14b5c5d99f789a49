// Bytes cut into pieces anywhere: the UTF-8 decoder gives well-formed text equal to the text
// of the bytes decoded whole, and the line and event-stream readers built on it give the same
// lines and events however the stream is cut.

#include "fuzz_support.hpp"
#include "net/streams.hpp"

namespace {

std::string decode(const std::vector<std::string_view>& pieces) {
  net::Utf8Decoder decoder;
  std::string out;
  for (auto piece : pieces) decoder.decode(piece, out);
  decoder.finish(out);
  fuzz::check(!decoder.holding(), "nothing held back after the end");
  return out;
}

std::vector<std::string> lines(net::LineReader::Breaks breaks, const std::vector<std::string_view>& pieces) {
  net::LineReader reader(breaks);
  std::vector<std::string> out;
  for (auto piece : pieces) reader.feed(piece, [&](std::string_view line) { out.emplace_back(line); });
  if (auto last = reader.finish()) out.push_back("[unfinished]" + *last);
  return out;
}

std::pair<std::vector<net::SseEvent>, std::optional<std::uint64_t>> events(const std::vector<std::string_view>& pieces) {
  net::SseReader reader;
  std::vector<net::SseEvent> out;
  for (auto piece : pieces) reader.feed(piece, out);
  reader.finish();
  return {out, reader.retry_ms()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto cuts = in.take(in.byte() % 32);
  const auto bytes = in.rest();
  const auto pieces = fuzz::pieces(bytes, cuts);

  const std::string text = decode({bytes});
  fuzz::check(fuzz::valid_utf8(text), "decoded text is well-formed UTF-8", text);
  fuzz::check(!fuzz::valid_utf8(bytes) || text == bytes, "well-formed bytes decode to themselves", bytes);
  fuzz::check(decode(pieces) == text, "pieces decode to the text decoded whole", bytes);

  for (auto breaks : {net::LineReader::Breaks::lf, net::LineReader::Breaks::lf_cr_crlf}) {
    fuzz::check(lines(breaks, pieces) == lines(breaks, {bytes}), "the same lines however the text is cut", bytes);
  }
  const auto whole = events({bytes});
  const auto cut = events(pieces);
  fuzz::check(cut == whole, "the same events however the stream is cut", bytes);
  for (const auto& event : whole.first) fuzz::check(fuzz::valid_utf8(event.data), "event data is text", event.data);
  return 0;
}
