// Provider replies as a network might deliver them: whichever of the three formats the
// reader expects and wherever the body is cut into pieces, the reader says the same things
// as when it is fed the body whole; every piece of text is non-empty, well-formed UTF-8, and
// nothing follows the end marker.

#include "fuzz_support.hpp"
#include "net/streams.hpp"

namespace {

std::vector<net::StreamOutcome> read_all(net::StreamFormat format, const std::vector<std::string_view>& pieces) {
  net::ProviderStreamReader reader(format);
  std::vector<net::StreamOutcome> out;
  for (auto piece : pieces) reader.feed(piece, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto format = static_cast<net::StreamFormat>(in.byte() % 3);
  const auto cuts = in.take(in.byte() % 32);
  const auto body = in.rest();

  const auto whole = read_all(format, {body});
  const auto cut = read_all(format, fuzz::pieces(body, cuts));
  fuzz::check(whole == cut, "the same outcomes however the body is cut", body);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const auto& o = whole[i];
    if (o.kind == net::StreamOutcome::Kind::text) {
      fuzz::check(!o.text.empty(), "no empty text piece");
      fuzz::check(fuzz::valid_utf8(o.text), "text pieces are well-formed UTF-8", o.text);
    }
    if (o.kind == net::StreamOutcome::Kind::end) fuzz::check(i + 1 == whole.size(), "nothing after the end");
  }
  return 0;
}
