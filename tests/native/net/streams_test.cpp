/*
 * Checks that provider streams are read the same way wherever the network happens to cut the body.
 * A body and a list of offsets become slices, a fresh reader is fed these in order, and its output
 * is compared with that of the uncut body or with a table. Recorded fixture files cover whole
 * streams, while small tables pin the rules of each layer: UTF-8 repair, line breaks, server-sent
 * events, the line formats of the providers and the closing statistics. Failure messages carry the
 * outcomes and the offsets, so a bad cut can be reproduced.
 */
#include "net/streams.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using net::LineReader;
using net::LlmStats;
using net::ProviderStreamReader;
using net::SseEvent;
using net::SseReader;
using net::StreamFormat;
using net::StreamOutcome;
using net::Utf8Decoder;
using Kind = StreamOutcome::Kind;
using Cuts = std::vector<std::size_t>;

StreamOutcome T(std::string text) { return {Kind::text, std::move(text), {}}; }
// The message travels in the same field as ordinary text, so only the kind tells them apart;
// joined_text filters on it for that reason.
StreamOutcome Err(std::string message) { return {Kind::provider_error, std::move(message), {}}; }
StreamOutcome Stats(LlmStats stats) { return {Kind::stats, {}, stats}; }
StreamOutcome End() { return {Kind::end, {}, {}}; }

std::string fixture(const std::string& name) {
  // Binary mode keeps every byte as stored, including the CR of a CRLF pair, which some of the
  // tests depend on.
  std::ifstream in(std::string(TESSELLON_FIXTURES_DIR) + "/streams/" + name, std::ios::binary);
  // A file that cannot be opened is recorded as a failure, and the function still returns an empty
  // string.
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The body as the pieces that cutting it at the ascending offsets `cuts` gives.
std::vector<std::string_view> pieces(std::string_view body, const Cuts& cuts) {
  // For "abcd" and cuts {1, 3} this gives "a", "bc" and "d"; n cuts give n + 1 pieces. Offsets 0
  // and body.size() are allowed and give an empty first or last piece. A descending offset would
  // make cut - from wrap around. The views point into the caller's body, which must outlive them.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    out.push_back(body.substr(from, cut - from));
    from = cut;
  }
  out.push_back(body.substr(from));
  return out;
}

// Every piece is then one byte long. A body of zero or one byte yields no cuts and is fed as a
// single piece.
Cuts every_byte(std::string_view body) {
  Cuts cuts;
  for (std::size_t i = 1; i < body.size(); ++i) cuts.push_back(i);
  return cuts;
}

std::vector<StreamOutcome> read_stream(StreamFormat format, std::string_view body, const Cuts& cuts = {}) {
  ProviderStreamReader reader(format);
  std::vector<StreamOutcome> out;
  // All outcomes land in one vector, so the comparison covers their order and content but not
  // which piece produced them. Nothing is flushed after the last piece: a final line without its
  // line break stays unread, and several cases rely on that.
  for (std::string_view piece : pieces(body, cuts)) reader.feed(piece, out);
  return out;
}

std::vector<SseEvent> read_events(std::string_view body, const Cuts& cuts = {}) {
  SseReader reader;
  std::vector<SseEvent> out;
  for (std::string_view piece : pieces(body, cuts)) reader.feed(piece, out);
  // Takes no output vector, so an event still waiting for its blank line is dropped here rather
  // than delivered.
  reader.finish();
  return out;
}

std::string decode(std::string_view bytes, const Cuts& cuts = {}) {
  Utf8Decoder decoder;
  std::string out;
  for (std::string_view piece : pieces(bytes, cuts)) decoder.decode(piece, out);
  // Unlike the event reader, the decoder can still write at the end: a character cut off by the
  // end of the input becomes one replacement mark.
  decoder.finish(out);
  return out;
}

std::string joined_text(const std::vector<StreamOutcome>& outcomes) {
  std::string text;
  for (const auto& outcome : outcomes)
    if (outcome.kind == Kind::text) text += outcome.text;
  return text;
}

std::string describe(const std::vector<StreamOutcome>& outcomes) {
  std::ostringstream out;
  for (const auto& o : outcomes) {
    switch (o.kind) {
      case Kind::text: out << "text[" << o.text << "] "; break;
      case Kind::provider_error: out << "error[" << o.text << "] "; break;
      // Prints two of the five figures. A difference in one of the others fails the comparison
      // without showing in this text.
      case Kind::stats: out << "stats[" << o.stats.tokens << "," << o.stats.tokensPerSecond << "] "; break;
      case Kind::end: out << "end "; break;
    }
  }
  return out.str();
}

std::string cuts_text(const Cuts& cuts) {
  std::string text = "cut at";
  for (std::size_t cut : cuts) text += " " + std::to_string(cut);
  return text;
}

// Offsets that fall inside a multi-byte character or between the CR and LF of a pair.
Cuts awkward_offsets(std::string_view body) {
  Cuts cuts;
  // Starts at 1 because a cut at 0 separates nothing and the CR test looks one byte back.
  for (std::size_t i = 1; i < body.size(); ++i) {
    const auto b = static_cast<unsigned char>(body[i]);
    // Bytes of the form 10xxxxxx continue a character, so a cut just before one splits it. In "é",
    // stored as C3 A9, the second byte gives A9 & C0 = 80 and its offset is taken.
    if ((b & 0xC0) == 0x80 || (b == '\n' && body[i - 1] == '\r')) cuts.push_back(i);
  }
  return cuts;
}

// The values stand for tokens, tokens per second, load time in ms, prompt tokens and prompt time
// in ms. The recorded ollama stream and the payload test share them, so a change to that fixture's
// counters touches both.
const LlmStats kFixtureStats{200, 50.0, 2, 26, 0};

struct Recorded {
  const char* file;
  StreamFormat format;
  // States whether the file contains CRLF breaks. The test compares this with the bytes it has
  // read, so a tool that rewrites line ends cannot quietly remove what the fixture is there to
  // cover.
  bool has_crlf;
  std::vector<StreamOutcome> expected;
};

const std::vector<Recorded>& recorded_streams() {
  static const std::vector<Recorded> streams = {
      // Heartbeats, a role-only delta and a finish reason send nothing; "[DONE]" ends the
      // stream though the body goes on.
      {"openai_crlf.sse", StreamFormat::openai_compatible, true,
       {T("Café "), T("日本 — 🦊"), T(" naïve\n"), End()}},
      // message_stop is no end marker here: only the end of the body ends the stream.
      {"anthropic_ok.sse", StreamFormat::anthropic, false,
       {T("Photosynthèse"), T(" turns light into 🌱 sugar"), T("; ∑ energy.")}},
      {"anthropic_error.sse", StreamFormat::anthropic, false, {T("Größe"), Err("Overloaded — try later")}},
      // The empty response sends nothing; the final line sends its text, then the figures.
      {"ollama_stats.ndjson", StreamFormat::ollama, false,
       {T("Les "), T("élèves"), T(" 🧪"), T(" 数学"), T("."), Stats(kFixtureStats), End()}},
      // The same body without the last line break: that line is never read, so no figures.
      {"ollama_cut.ndjson", StreamFormat::ollama, false, {T("Les "), T("élèves"), T(" 🧪"), T(" 数学")}},
  };
  return streams;
}

TEST(ProviderStreams, RecordedStreamsReadTheSameWhereverTheBodyIsCut) {
  for (const auto& stream : recorded_streams()) {
    SCOPED_TRACE(stream.file);
    const std::string body = fixture(stream.file);
    const auto whole = read_stream(stream.format, body);
    // Stops the test on a mismatch, because the runs below compare against this result and would
    // repeat one error for every cut.
    ASSERT_EQ(whole, stream.expected) << describe(whole);
    const std::string text = joined_text(whole);

    const auto check = [&](const Cuts& cuts) {
      const auto got = read_stream(stream.format, body, cuts);
      EXPECT_EQ(got, whole) << cuts_text(cuts) << ": " << describe(got);
      EXPECT_EQ(joined_text(got), text) << cuts_text(cuts);
    };
    // Both ends are included, which also feeds the reader an empty first or last piece.
    for (std::size_t i = 0; i <= body.size(); ++i) check({i});
    check(every_byte(body));

    const Cuts awkward = awkward_offsets(body);
    // The fixtures must exercise what this test is for.
    ASSERT_GE(awkward.size(), 4u);
    ASSERT_EQ(body.find("\r\n") != std::string::npos, stream.has_crlf);
    // Tries each pair and each triple of awkward offsets once, in the ascending order that
    // pieces() needs. Four offsets give 6 pairs and 4 triples, but 40 already give 9880 triples,
    // each reading the whole body again, so the fixtures have to stay small.
    for (std::size_t a = 0; a < awkward.size(); ++a)
      for (std::size_t b = a + 1; b < awkward.size(); ++b) {
        check({awkward[a], awkward[b]});
        for (std::size_t c = b + 1; c < awkward.size(); ++c) check({awkward[a], awkward[b], awkward[c]});
      }
  }
}

// Repeats the cutting one layer lower, on the bare events. A fault in the event reader shows up
// here without the provider rules on top.
TEST(ProviderStreams, EventStreamFixturesGiveTheSameEventsWhereverCut) {
  for (const char* file : {"openai_crlf.sse", "anthropic_ok.sse", "anthropic_error.sse"}) {
    SCOPED_TRACE(file);
    const std::string body = fixture(file);
    const auto whole = read_events(body);
    for (std::size_t i = 0; i <= body.size(); ++i) ASSERT_EQ(read_events(body, {i}), whole) << "cut at " << i;
    ASSERT_EQ(read_events(body, every_byte(body)), whole);
  }
  std::vector<std::string> names;
  for (const auto& event : read_events(fixture("anthropic_ok.sse"))) names.push_back(event.event);
  EXPECT_EQ(names, (std::vector<std::string>{"message_start", "content_block_start", "ping", "content_block_delta",
                                             "content_block_delta", "content_block_delta", "content_block_stop",
                                             "message_delta", "message_stop"}));
  const auto openai = read_events(fixture("openai_crlf.sse"));
  ASSERT_EQ(openai.size(), 7u);  // the two comment lines make no event
  // To the event reader "[DONE]" is ordinary data, the sixth of seven events. That it ends a
  // stream is a rule of the provider reader.
  EXPECT_EQ(openai[5].data, "[DONE]");
}

// ---- UTF-8 ----

TEST(Utf8Decoder, DecodesWholeAndCutInputAlike) {
  // U+FFFD encoded as UTF-8, the mark that replaces invalid input.
  const std::string fffd = "\xEF\xBF\xBD";
  // The number of marks follows one rule: the longest start of a valid character gets a single
  // mark, and any other bad byte gets its own. E2 82 followed by "A" is such a start, hence one
  // mark. In E0 80 AF the 80 may not follow E0, so all three bytes are marked separately.
  struct Case {
    const char* name;
    // Some literals are split after a hex escape, as in "\x80" "b", because the escape would
    // otherwise take the following letter as another hex digit.
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"ascii and multi-byte", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA6\x8A", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA6\x8A"},
      {"lone continuation byte", "a\x80" "b", "a" + fffd + "b"},
      {"bytes never used", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
      {"overlong two bytes", "\xC0\xAF", fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"truncated three bytes, one mark", "\xE2\x82" "A", fffd + "A"},
      {"truncated four bytes, one mark", "\xF0\x9F\xA6" "A\n", fffd + "A\n"},
      {"truncated before a new start", "\xE2\x82\xC3\xA9", fffd + "\xC3\xA9"},
      {"truncated at the end", "ok\xF0\x9F\xA6", "ok" + fffd},
      {"largest scalar values", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.bytes), c.expected);
    for (std::size_t i = 0; i <= c.bytes.size(); ++i) EXPECT_EQ(decode(c.bytes, {i}), c.expected) << "cut at " << i;
    EXPECT_EQ(decode(c.bytes, every_byte(c.bytes)), c.expected);
  }
}

TEST(Utf8Decoder, HoldsAnEmojiBackUntilItsLastByte) {
  const std::string fox = "\xF0\x9F\xA6\x8A";
  // Cuts after one, two and three of the four bytes. Text before the unfinished character must
  // come out at once, and only the unfinished bytes may be held.
  for (std::size_t cut = 1; cut < fox.size(); ++cut) {
    Utf8Decoder decoder;
    std::string out;
    decoder.decode("x" + fox.substr(0, cut), out);
    EXPECT_EQ(out, "x") << "cut at " << cut;
    EXPECT_TRUE(decoder.holding());
    decoder.decode(fox.substr(cut), out);
    EXPECT_EQ(out, "x" + fox);
    EXPECT_FALSE(decoder.holding());
  }
  // And an Ollama line whose emoji is cut into four pieces arrives whole.
  std::vector<StreamOutcome> out;
  ProviderStreamReader reader(StreamFormat::ollama);
  // No single piece holds a complete character of the emoji, and the line break comes only in the
  // fourth, so exactly one text outcome is expected.
  for (std::string_view piece : {"{\"response\":\"\xF0", "\x9F", "\xA6", "\x8A\"}\n"}) reader.feed(piece, out);
  EXPECT_EQ(out, std::vector<StreamOutcome>{T(fox)});
}

// ---- lines ----

TEST(LineReader, CutsLinesAtTheirBreaks) {
  using B = LineReader::Breaks;
  // With B::lf only LF ends a line: a CR directly before it is removed, even when the two arrive
  // in different pieces, and any other CR stays in the text. With B::lf_cr_crlf a CR ends the line
  // too, and an LF that follows belongs to the same break. The reader has to remember that CR
  // across pieces, even across an empty one.
  struct Case {
    const char* name;
    B breaks;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    // What finish() gives back: the text after the last break, or nothing when the input ended on
    // a break.
    std::optional<std::string> rest;
  } cases[] = {
      {"LF and CRLF", B::lf, {"a\nb\r\n\nc"}, {"a", "b", ""}, "c"},
      {"CRLF cut between CR and LF", B::lf, {"a\r", "\nb\n"}, {"a", "b"}, std::nullopt},
      {"lone CR stays in the line", B::lf, {"a\rb\n"}, {"a\rb"}, std::nullopt},
      {"line over three pieces", B::lf, {"ab", "", "cd", "e\nf"}, {"abcde"}, "f"},
      {"lone CR ends a line", B::lf_cr_crlf, {"a\rb\n\rc"}, {"a", "b", ""}, "c"},
      {"CRLF is one break", B::lf_cr_crlf, {"a\r\n\r\nb\n"}, {"a", "", "b"}, std::nullopt},
      {"CR ends a piece, LF starts the next", B::lf_cr_crlf, {"a\r", "\nb\r", "", "\n"}, {"a", "b"}, std::nullopt},
      {"CR at the end, then text", B::lf_cr_crlf, {"a\r", "b\r", "\r"}, {"a", "b", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader(c.breaks);
    std::vector<std::string> lines;
    // Each line is copied as it is handed over, so the test does not depend on how long the view
    // stays valid.
    for (const auto& piece : c.pieces) reader.feed(piece, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(reader.finish(), c.rest);
  }
}

// ---- server-sent events ----

TEST(SseReader, FollowsTheEventStreamRules) {
  // Expected events list name, data and id. Data lines are joined by a line feed and lose one
  // blank after the colon, so "data:  c" keeps its second. The blank line clears the name, but the
  // id carries over to later events. A block without any data field makes no event, whereas an
  // empty data field still makes one.
  struct Case {
    const char* name;
    std::string body;
    std::vector<SseEvent> events;
  } cases[] = {
      {"one space after the colon is dropped", "data:a\ndata: b\ndata:  c\n\n", {{"", "a\nb\n c", ""}}},
      {"event name and id; the id carries over", "event: delta\nid: 7\ndata: x\n\ndata: y\n\n",
       {{"delta", "x", "7"}, {"", "y", "7"}}},
      {"comments and heartbeats", ": ping\n\n:\ndata: x\n: mid\n\n", {{"", "x", ""}}},
      {"no data, no event", "event: ping\n\n\n", {}},
      {"empty data line still dispatches", "data:\n\n", {{"", "", ""}}},
      {"field without a colon", "data\ndata\n\n", {{"", "\n", ""}}},
      {"unknown fields are ignored", "foo: bar\ndata: x\n\n", {{"", "x", ""}}},
      {"CR and CRLF breaks", "data: a\rdata: b\r\n\r\ndata: c\r\r", {{"", "a\nb", ""}, {"", "c", ""}}},
      {"byte-order mark at the start", "\xEF\xBB\xBF" "data: x\n\n", {{"", "x", ""}}},
      {"an event without its blank line is dropped", "data: x\n\ndata: y\n", {{"", "x", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_events(c.body), c.events);
    // Cutting at every byte also splits the byte-order mark and the CRLF pairs, so the reader has
    // to recognise both across pieces.
    EXPECT_EQ(read_events(c.body, every_byte(c.body)), c.events);
  }
  SseReader reader;
  std::vector<SseEvent> out;
  reader.feed("retry: 2500\nretry: x\n\n", out);
  // The second retry line is not a number and leaves the earlier value as it was. Neither line
  // carries data, so the blank line dispatches nothing.
  EXPECT_EQ(reader.retry_ms(), 2500u);
}

// ---- provider line rules ----

TEST(ProviderStreams, ReadOnlyTheFieldsOfTheirFormat) {
  const auto OA = StreamFormat::openai_compatible;
  const auto AN = StreamFormat::anthropic;
  const auto OL = StreamFormat::ollama;
  // The samples differ only in their text, "a" or "b", so the expected list shows which lines were
  // read and in what order.
  const std::string delta_a = R"({"choices":[{"delta":{"content":"a"}}]})";
  const std::string delta_b = R"({"choices":[{"delta":{"content":"b"}}]})";
  const std::string anth_a = R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}})";
  const std::string anth_b = R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"b"}})";
  const std::string anth_error = R"({"type":"error","error":{"type":"api_error","message":"boom"}})";
  // An error does not end a stream: text on later lines is still delivered. The end outcome comes
  // only from "[DONE]" in the OpenAI format and from a boolean true "done" in the ollama format.
  // Bare JSON without a "data:" prefix counts for OpenAI but not for Anthropic. Broken JSON and
  // values of the wrong type are passed over without an outcome.
  struct Case {
    const char* name;
    StreamFormat format;
    std::string body;
    std::vector<StreamOutcome> expected;
  } cases[] = {
      {"openai: data with and without the blank, bare JSON", OA,
       "data: " + delta_a + "\ndata:" + delta_b + "\n" + delta_a + "\n", {T("a"), T("b"), T("a")}},
      {"openai: white space around the line and the payload", OA, " \t data:   " + delta_a + " \r\n", {T("a")}},
      {"openai: Unicode white space is trimmed as well", OA,
       "\xC2\xA0" "data:\xE3\x80\x80" + delta_a + "\xE2\x80\xA8\n", {T("a")}},
      {"openai: comments, event lines, ids and broken JSON are skipped", OA,
       ":c\nevent: x\nid: 4\ndata: {\"choices\":[{\"delta\":{\"content\":\"a\"\ndata: " + delta_b + "\n",
       {T("b")}},
      {"openai: only a text content counts", OA,
       "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\ndata: {\"choices\":[]}\ndata: {\"choices\":[{\"delta\":"
       "{\"role\":\"assistant\"}}]}\ndata: {\"choices\":[{\"delta\":{\"content\":null}}]}\ndata: [1,2]\n",
       {}},
      {"openai: [DONE] ends, lines after it are not read", OA, "data: " + delta_a + "\ndata: [DONE]\ndata: " + delta_b + "\n",
       {T("a"), End()}},
      {"openai: [DONE] needs its line break", OA, "data: " + delta_a + "\ndata: [DONE]", {T("a")}},
      {"openai: error before any text", OA,
       "data: {\"error\":{\"message\":\"Rate limit reached\",\"type\":\"requests\"}}\ndata: " + delta_a + "\n",
       {Err("Rate limit reached"), T("a")}},
      {"openai: error after text", OA, "data: " + delta_a + "\ndata: {\"error\":\"upstream gone\"}\n",
       {T("a"), Err("upstream gone")}},
      {"anthropic: event lines are skipped, data lines read", AN,
       "event: content_block_delta\ndata: " + anth_a + "\n\nevent: content_block_delta\ndata:" + anth_b + "\n\n",
       {T("a"), T("b")}},
      {"anthropic: [DONE] and message_stop do not end it", AN,
       "data: [DONE]\ndata: {\"type\":\"message_stop\"}\ndata: " + anth_a + "\n", {T("a")}},
      {"anthropic: other types and bare JSON lines send nothing", AN,
       "data: {\"type\":\"message_delta\",\"delta\":{\"text\":\"x\"}}\n" + anth_a + "\ndata: {\"delta\":{\"text\":\"y\"}}\n",
       {}},
      {"anthropic: error before any text", AN, "event: error\ndata: " + anth_error + "\n\ndata: " + anth_a + "\n",
       {Err("boom"), T("a")}},
      {"anthropic: error after text", AN, "data: " + anth_a + "\nevent: error\ndata: " + anth_error + "\n",
       {T("a"), Err("boom")}},
      {"ollama: empty response and done false send nothing", OL,
       "{\"response\":\"\",\"done\":false}\n\n  \nnot json\n{\"response\":\"a\",\"done\":false}\n", {T("a")}},
      {"ollama: message.content is not read", OL, "{\"message\":{\"content\":\"x\"},\"done\":false}\n", {}},
      {"ollama: done must be the boolean true", OL,
       "{\"response\":\"a\",\"done\":\"true\"}\n{\"response\":\"b\",\"done\":1}\n", {T("a"), T("b")}},
      {"ollama: done without counters ends without figures", OL,
       "{\"response\":\"a\",\"done\":true}\n{\"response\":\"b\"}\n", {T("a"), End()}},
      {"ollama: error before any text", OL, "{\"error\":\"model 'x' not found\"}\n{\"response\":\"a\"}\n",
       {Err("model 'x' not found"), T("a")}},
      {"ollama: error after text", OL, "{\"response\":\"a\"}\n{\"error\":\"out of memory\"}\n",
       {T("a"), Err("out of memory")}},
      {"invalid bytes become U+FFFD inside the text", OL, "{\"response\":\"a\xFF\"}\n", {T("a\xEF\xBF\xBD")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_stream(c.format, c.body);
    EXPECT_EQ(got, c.expected) << describe(got);
    // Byte-wise feeding repeats each rule with prefixes, markers and multi-byte white space split,
    // so no rule may depend on seeing a whole line in one piece.
    EXPECT_EQ(read_stream(c.format, c.body, every_byte(c.body)), c.expected);
  }
}

TEST(ProviderStreams, ReadNothingAfterTheEnd) {
  ProviderStreamReader reader(StreamFormat::ollama);
  std::vector<StreamOutcome> out;
  // The first piece holds the closing line and the start of another. That second line is completed
  // by the next feed, which the reader must accept and ignore.
  reader.feed("{\"response\":\"a\",\"done\":true}\n{\"resp", out);
  EXPECT_TRUE(reader.ended());
  reader.feed("onse\":\"b\",\"done\":true}\n", out);
  EXPECT_EQ(out, (std::vector<StreamOutcome>{T("a"), End()}));
}

// ---- statistics ----

TEST(LlmStats, FollowTheCounterRules) {
  // Durations are in nanoseconds. 200 tokens in 4000000000 ns, or 4 seconds, give 50.0 per second,
  // and a missing, zero or negative duration gives 0.0 instead of a division. Times become whole
  // milliseconds by dropping the rest, so 2999999 gives 2 and 800000 gives 0.
  struct Case {
    const char* final_line;
    // Empty unless eval_count is a positive integer. The other counters are optional: one that is
    // missing, negative, a string or written as a floating-point number counts as 0 and leaves the
    // rest intact.
    std::optional<LlmStats> expected;
  } cases[] = {
      {R"({"eval_count":200,"eval_duration":4000000000})", LlmStats{200, 50.0, 0, 0, 0}},
      {R"({"eval_count":200,"eval_duration":0})", LlmStats{200, 0.0, 0, 0, 0}},
      {R"({"eval_count":200})", LlmStats{200, 0.0, 0, 0, 0}},
      {R"({"eval_count":3,"eval_duration":1000000000,"load_duration":2500000,"prompt_eval_count":26,"prompt_eval_duration":800000})",
       LlmStats{3, 3.0, 2, 26, 0}},
      {R"({"eval_count":3,"load_duration":2999999,"prompt_eval_duration":1000000})", LlmStats{3, 0.0, 2, 0, 1}},
      {R"({"eval_count":1,"prompt_eval_count":12.0})", LlmStats{1, 0.0, 0, 0, 0}},
      {R"({"eval_count":1,"prompt_eval_count":-4,"load_duration":"7000000","prompt_eval_duration":1e7})",
       LlmStats{1, 0.0, 0, 0, 0}},
      {R"({"eval_count":1,"eval_duration":-5})", LlmStats{1, 0.0, 0, 0, 0}},
      {R"({"eval_count":18446744073709551615,"eval_duration":1000000000})",
       LlmStats{18446744073709551615u, 18446744073709551615.0, 0, 0, 0}},
      {R"({"eval_count":0,"eval_duration":4000000000})", std::nullopt},
      {R"({"eval_duration":4000000000})", std::nullopt},
      {R"({"eval_count":12.0})", std::nullopt},
      {R"({"eval_count":null})", std::nullopt},
      {R"({"eval_count":-1})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_line);
    // The parser keeps integers and floating-point numbers apart, so 12.0 reaches the function as
    // a different type from 12 and is not accepted as a count.
    EXPECT_EQ(net::llm_stats_from(nlohmann::json::parse(c.final_line)), c.expected);
  }
}

TEST(LlmStats, PayloadKeepsItsKeyOrderAndSendsTheRateAsANumberWithAFraction) {
  // Comparing the dumped text checks the key order as well. The default JSON object of this
  // library sorts its keys, which would put loadMs before model, so the payload needs the variant
  // that keeps insertion order.
  EXPECT_EQ(net::llm_stats_payload("tab-1#3", "llama3.2", kFixtureStats).dump(),
            R"({"jobId":"tab-1#3","model":"llama3.2","tokens":200,"tokensPerSecond":50.0,"loadMs":2,"promptTokens":26,"promptMs":0})");
  // A rate of zero must still be written as a floating-point number; stored as an integer it would
  // be dumped as "0".
  EXPECT_EQ(net::llm_stats_payload("j", "m", LlmStats{1, 0.0, 0, 0, 0})["tokensPerSecond"].dump(), "0.0");
}

}  // namespace
