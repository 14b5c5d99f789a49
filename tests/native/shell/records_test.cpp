/*
 * Checks the helpers that order records and carry them as JSON: name, score and integer sorts,
 * descriptions of JSON values, packet files and byte lists in their wire forms, and replies whose
 * large parts are fetched separately. The sorts work in place on small local structs through
 * member pointers, and the resulting names or ids show whether ties kept their order. The readers
 * return an optional and put the reason for a refusal into a description supplied by the caller.
 * The reply test plays the page's side as well, redeeming tickets from a store keyed by window
 * name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "commands/records.hpp"
#include "host/app.hpp"
#include "host/call_bodies.hpp"
#include "net/base64.hpp"

namespace {

using namespace commands;
using nlohmann::json;

struct Entry {
  std::string name;
  bool dir = false;
};

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(Records, LowerCaseIsTheFullMapping) {
  struct Case {
    std::string in, out;
  };
  // Lower-casing can change the length: the two bytes C4 B0 turn into the three bytes 69 CC 87, so
  // overwriting byte for byte would not do.
  const Case cases[] = {
      {"", ""},
      {"Notes.TXT", "notes.txt"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // Été -> été
      {"\xC4\xB0", "i\xCC\x87"},                   // İ -> i + combining dot: one character becomes two
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},          // a stray byte becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

TEST(Records, NameOrders) {
  struct Case {
    const char* what;
    bool folders_first;
    std::vector<Entry> in;
    std::vector<std::string> out;
  };
  // Names compare as lower-cased UTF-8 bytes, with no locale. In the last case FF and C3 both turn
  // into U+FFFD and so are equal; they keep their listing order after a, whereas raw bytes would
  // put C3 before FF.
  const std::vector<Case> cases = {
      {"folder before file", true, {{"a.txt", false}, {"B", true}}, {"B", "a.txt"}},
      {"folders then files, each by name", true,
       {{"z.md", false}, {"b", true}, {"A.md", false}, {"a", true}},
       {"a", "b", "A.md", "z.md"}},
      {"case-insensitive, ties keep listing order", false, {{"b"}, {"A"}, {"a"}}, {"A", "a", "b"}},
      {"ties keep listing order the other way too", false, {{"a"}, {"b"}, {"A"}}, {"a", "A", "b"}},
      {"prefix first", false, {{"zebra2"}, {"Zebra"}}, {"Zebra", "zebra2"}},
      // İx lower-cases to i + U+0307 + x; 0xCC > 'y', so iy comes first.
      {"lower-cased bytes, longer form", false, {{"\xC4\xB0x"}, {"iy"}}, {"iy", "\xC4\xB0x"}},
      // Éb -> éb sorts after éa; comparing the raw bytes would put Éb (0xC3 0x89) first.
      {"non-ASCII upper case", false, {{"\xC3\x89" "b"}, {"\xC3\xA9" "a"}}, {"\xC3\xA9" "a", "\xC3\x89" "b"}},
      {"bytes, not collation", false, {{"\xC3\xA9"}, {"z"}}, {"z", "\xC3\xA9"}},
      {"equal after lower-casing", false, {{"\xC4\xB0"}, {"i\xCC\x87"}}, {"\xC4\xB0", "i\xCC\x87"}},
      {"invalid UTF-8 does not break the order", false, {{"\xFF"}, {"a"}, {"\xC3"}}, {"a", "\xFF", "\xC3"}},
  };
  for (const auto& c : cases) {
    auto entries = c.in;
    if (c.folders_first)
      sort_folders_first_by_name(entries, &Entry::dir, &Entry::name);
    else
      sort_by_name(entries, &Entry::name);
    EXPECT_EQ(names(entries), c.out) << c.what;
  }
  // Names that differ just in case must give false both ways round; if either were true, the
  // comparison would not be a valid order for a sort and ties could not keep their place.
  EXPECT_TRUE(name_less("Zebra", "zebra2"));
  EXPECT_FALSE(name_less("Notes", "notes"));
  EXPECT_FALSE(name_less("notes", "Notes"));
}

TEST(Records, ManyEqualNamesKeepListingOrder) {
  // Large enough that an unstable sort would reorder the ties.
  struct Item {
    std::string name;
    int id;
  };
  const char* variants[2][3] = {{"alpha", "Alpha", "ALPHA"}, {"beta", "Beta", "BETA"}};
  std::vector<Item> items;
  // Odd ids get a spelling of alpha and even ids one of beta: id 0 is beta, 1 is Alpha, 2 is BETA.
  // The sorted ids are therefore 1, 3, up to 63, followed by 0, 2, up to 62.
  for (int i = 0; i < 64; ++i) items.push_back({variants[(i + 1) % 2][i % 3], i});
  sort_by_name(items, &Item::name);
  std::vector<int> got, want;
  for (const auto& item : items) got.push_back(item.id);
  for (int parity : {1, 0})
    for (int i = 0; i < 64; ++i)
      if (i % 2 == parity) want.push_back(i);
  EXPECT_EQ(got, want);
}

struct Scored {
  float score;
  int id;
};

std::vector<int> ids(const std::vector<Scored>& items) {
  std::vector<int> out;
  for (const auto& s : items) out.push_back(s.id);
  return out;
}

TEST(Records, ScoresHighestFirstAndStable) {
  std::vector<Scored> items = {{4, 0}, {7, 1}, {4, 2}};
  sort_by_score_desc(items, &Scored::score);
  EXPECT_EQ(ids(items), (std::vector<int>{1, 0, 2}));
}

TEST(Records, NaNScoresGoLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN compares false with any number, so a plain greater-than is no valid order once one is
  // present, and the sort needs a rule for it. Infinities are ordinary scores: inf leads and -inf
  // still comes before both NaN entries.
  std::vector<Scored> items = {{nan, 0}, {1, 1}, {nan, 2}, {inf, 3}, {-inf, 4}, {3, 5}};
  sort_by_score_desc(items, &Scored::score);
  EXPECT_EQ(ids(items), (std::vector<int>{3, 5, 1, 4, 0, 2}));

  // Long enough for the merge path of the sort; NaN on every seventh item.
  std::vector<Scored> many;
  // Scores repeat after 101 items, so ids 1 and 102 both score 37 and put the tie rule to the
  // test. Ids 0, 7 and so on up to 294 are NaN, which makes 43.
  for (int i = 0; i < 300; ++i) many.push_back({i % 7 == 0 ? nan : static_cast<float>((i * 37) % 101), i});
  sort_by_score_desc(many, &Scored::score);
  std::vector<int> nan_ids;
  bool in_nans = false;
  for (std::size_t i = 0; i < many.size(); ++i) {
    if (std::isnan(many[i].score)) {
      in_nans = true;
      nan_ids.push_back(many[i].id);
      continue;
    }
    ASSERT_FALSE(in_nans) << "number after NaN at " << i;
    if (i > 0) {
      ASSERT_GE(many[i - 1].score, many[i].score);
      if (many[i - 1].score == many[i].score) {
        ASSERT_LT(many[i - 1].id, many[i].id);
      }
    }
  }
  ASSERT_EQ(nan_ids.size(), 43u);
  EXPECT_TRUE(std::is_sorted(nan_ids.begin(), nan_ids.end()));
}

TEST(Records, IntegerOrders) {
  struct Row {
    std::uint64_t key;
    int id;
  };
  auto row_ids = [](const std::vector<Row>& rows) {
    std::vector<int> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

  // Signed: -1 (all bits set) is the oldest, not the newest.
  struct Doc {
    std::int64_t updated_at;
    int id;
  };
  std::vector<Doc> docs = {{5, 0}, {-1, 1}, {9, 2}, {5, 3}};
  // The order is 9, the two 5s as listed, then -1. Read as unsigned, -1 would be the largest value
  // and come first.
  sort_by_i64_desc(docs, &Doc::updated_at);
  std::vector<int> doc_ids;
  for (const auto& d : docs) doc_ids.push_back(d.id);
  EXPECT_EQ(doc_ids, (std::vector<int>{2, 0, 3, 1}));

  // Unsigned: the largest value stays largest.
  std::vector<Row> hits = {{1, 0}, {kMax, 1}, {2, 2}, {1, 3}};
  sort_by_u64_desc(hits, &Row::key);
  EXPECT_EQ(row_ids(hits), (std::vector<int>{1, 2, 0, 3}));

  std::vector<Row> words = {{3, 0}, {kMax, 1}, {0, 2}, {3, 3}};
  sort_by_u64_asc(words, &Row::key);
  EXPECT_EQ(row_ids(words), (std::vector<int>{2, 0, 3, 1}));
}

TEST(Records, DescribeJsonValue) {
  // The numbers are parsed from text so that they carry the type the JSON parser gives them; 5 and
  // 5.0 must be told apart, and the float keeps its .0 in the description. Strings are quoted and
  // escaped, while lists and objects give just their kind.
  const std::pair<json, std::string> cases[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json::parse("5"), "integer `5`"},
      {json::parse("-3"), "integer `-3`"},
      {json::parse("5.0"), "floating point `5.0`"},
      {json::parse("0.25"), "floating point `0.25`"},
      {json("a\"b"), "string \"a\\\"b\""},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_json_value(value), text) << value.dump();
}

TEST(Records, ReadPacketFiles) {
  struct Case {
    const char* files;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ok;
    std::string error;
  };
  // A file may be an object, where an extra field is ignored and the order is free, or a list of
  // exactly name and contents. Numbers are checked in two ways: 256 and -1 are integers outside 0
  // to 255 and give `invalid value`, but 1.0 is refused for its type even though it is whole. One
  // bad file refuses the entire list.
  const std::vector<Case> cases = {
      {R"([{"name":"a.md","contents":[104,105],"extra":1}])", {{"a.md", {104, 105}}}, ""},
      {R"([["a.md",[104,105]], {"contents":[],"name":"b"}])", {{"a.md", {104, 105}}, {"b", {}}}, ""},
      {R"([])", {}, ""},
      {R"([["a.md"]])", {}, "invalid length 1, expected struct PacketFile with 2 elements"},
      {R"([["a.md",[1],[2]]])", {}, "invalid length 3, expected struct PacketFile with 2 elements"},
      {R"([{"name":"a","contents":[1]},{"name":"b"}])", {}, "missing field `contents`"},
      {R"([{"contents":[1]}])", {}, "missing field `name`"},
      {R"([{"name":5,"contents":[]}])", {}, "invalid type: integer `5`, expected a string"},
      {R"([[null,[]]])", {}, "invalid type: null, expected a string"},
      {R"([{"name":"a","contents":[256]}])", {}, "invalid value: integer `256`, expected u8"},
      {R"([{"name":"a","contents":[-1]}])", {}, "invalid value: integer `-1`, expected u8"},
      {R"([{"name":"a","contents":[1.0]}])", {}, "invalid type: floating point `1.0`, expected u8"},
      {R"([{"name":"a","contents":"aGk="}])", {}, "invalid type: string \"aGk=\", expected a sequence"},
      {R"(["x"])", {}, "invalid type: string \"x\", expected struct PacketFile"},
      {R"({"name":"a","contents":[]})", {}, "invalid type: map, expected a sequence"},
      {R"(null)", {}, "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    std::string description;
    auto files = read_packet_files(json::parse(c.files), description);
    if (!c.error.empty()) {
      EXPECT_FALSE(files.has_value()) << c.files;
      EXPECT_EQ(description, c.error) << c.files;
      continue;
    }
    ASSERT_TRUE(files.has_value()) << c.files << ": " << description;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> got;
    for (auto& f : *files) got.emplace_back(f.name, f.contents);
    EXPECT_EQ(got, c.ok) << c.files;
  }
}

TEST(Records, BytesRoundTrip) {
  const std::vector<std::uint8_t> bytes = {0, 128, 255};
  EXPECT_EQ(bytes_to_json(bytes).dump(), "[0,128,255]");
  EXPECT_EQ(bytes_to_json({}).dump(), "[]");
  std::string description;
  EXPECT_EQ(json_to_bytes(bytes_to_json(bytes), description), bytes);
  EXPECT_FALSE(json_to_bytes(json::parse("[1,true]"), description));
  EXPECT_EQ(description, "invalid type: boolean `true`, expected u8");
}

// The compact form the page door sends: base64 text alone in an object. Anything else in
// that shape is refused like any other value that is no byte list.
TEST(Records, BytesInTheDoorsCompactForm) {
  struct Case {
    const char* wire;
    std::optional<std::vector<std::uint8_t>> bytes;
    const char* refusal;
  };
  // In AP8= the characters stand for 0, 15 and 60, that is 000000 001111 111100: two bytes, 0 and
  // 255, and two spare zero bits. AP9= ends in 61, which sets a spare bit, so it is refused.
  // Missing padding, padding in the middle, blanks and text after the padding are refused as well.
  // The object counts as compact when base64 is its one key and holds a string; otherwise it is
  // treated as a plain map.
  const std::vector<Case> cases = {
      {R"({"base64":""})", std::vector<std::uint8_t>{}, ""},
      {R"({"base64":"AA=="})", std::vector<std::uint8_t>{0}, ""},
      {R"({"base64":"AP8="})", std::vector<std::uint8_t>{0, 255}, ""},
      {R"({"base64":"gP//"})", std::vector<std::uint8_t>{128, 255, 255}, ""},
      {R"({"base64":"AP9="})", std::nullopt, "invalid base64 text, expected a sequence"},
      {R"({"base64":"AP8"})", std::nullopt, "invalid base64 text, expected a sequence"},
      {R"({"base64":"A=P8"})", std::nullopt, "invalid base64 text, expected a sequence"},
      {R"({"base64":"AP 8"})", std::nullopt, "invalid base64 text, expected a sequence"},
      {R"({"base64":"AP8=AP8="})", std::nullopt, "invalid base64 text, expected a sequence"},
      {R"({"base64":[0]})", std::nullopt, "invalid type: map, expected a sequence"},
      {R"({"base64":"AA==","more":1})", std::nullopt, "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    std::string description;
    EXPECT_EQ(json_to_bytes(json::parse(c.wire), description), c.bytes);
    EXPECT_EQ(description, c.refusal);
  }
  // Every byte value, every length modulo three, both ways.
  for (std::size_t n : {0u, 1u, 2u, 3u, 256u, 257u, 258u}) {
    std::vector<std::uint8_t> bytes(n);
    // Multiplying by 7, which is odd, reaches all 256 byte values within 256 steps. Lengths 256,
    // 257 and 258 leave 1, 2 and 0 bytes over after groups of three, which covers the three
    // padding forms.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::string description;
    EXPECT_EQ(json_to_bytes(json{{"base64", net::base64_encode(std::span<const unsigned char>(bytes))}}, description), bytes) << n;
    // The raw bytes sent beside a call.
    EXPECT_EQ(json_to_bytes(json::binary(bytes), description), bytes) << n;
  }
}

// Bytes and long texts of a reply are kept for the page, which fetches each by the ticket
// "parts" names it by; everything else crosses in the reply as it is.
TEST(Records, RepliesLeaveTheirBytesAndLongTextsBeside) {
  namespace cb = host::call_bodies;
  using ojson = nlohmann::ordered_json;
  const std::string window = "records";
  nlohmann::ordered_json files = ojson::array(), list = ojson::array();
  files.push_back(to_json(DroppedFile{"b", {1}}));
  list.push_back(ojson{{"files", files}});
  // The limit is inclusive: a text of exactly this length is already set aside.
  const std::string long_text(cb::kLongReplyPart, 'x');
  // wire holds T where the ticket goes, because the ticket's own text is not fixed in advance;
  // nullptr skips the comparison of the text.
  struct Case { const char* name; ojson value; const char* wire; } cases[] = {
      {"an empty file", to_json(DroppedFile{"notes.txt", {}}),
       R"({"ok":true,"value":{"name":"notes.txt","contents":null},"parts":[[["contents"],"T","bytes"]]})"},
      {"a file", to_json(DroppedFile{"a", {0, 255}}),
       R"({"ok":true,"value":{"name":"a","contents":null},"parts":[[["contents"],"T","bytes"]]})"},
      {"bytes deep in a list", list,
       R"({"ok":true,"value":[{"files":[{"name":"b","contents":null}]}],"parts":[[[0,"files",0,"contents"],"T","bytes"]]})"},
      {"a long text", long_text, R"({"ok":true,"value":null,"parts":[[[],"T","text"]]})"},
      // A text one byte shorter, and lists of numbers, cross in the reply.
      {"a shorter text", ojson(std::string(cb::kLongReplyPart - 1, 'y')), nullptr},
      {"a list of numbers", ojson{{"contents", {0, 255}}}, R"({"ok":true,"value":{"contents":[0,255]}})"},
  };
  for (const auto& c : cases) {
    auto reply = ojson::parse(host::channel_reply_text(host::CommandResult::success(c.value), window, cb::page_of(window)));
    // Each part fetched once, as the page does, and put back in its place.
    ojson wire = reply;
    if (!wire.contains("parts")) wire["parts"] = ojson::array();
    for (auto& part : wire["parts"]) {
      auto fetched = cb::redeem_reply_part(window, part[1].get<std::string>());
      ASSERT_TRUE(fetched) << c.name;
      EXPECT_EQ(fetched->bytes, part[2] == "bytes") << c.name;
      EXPECT_FALSE(cb::redeem_reply_part(window, part[1].get<std::string>())) << c.name << ": fetched twice";
      // The steps become a JSON pointer: 0, files, 0, contents turns into /0/files/0/contents.
      // With no steps the pointer stays empty and means the whole value, as for the long text.
      ojson::json_pointer at;
      for (const auto& step : part[0]) at /= step.is_string() ? step.get<std::string>() : std::to_string(step.get<std::size_t>());
      reply["value"][at] = fetched->bytes ? ojson::binary(std::vector<std::uint8_t>(fetched->body.begin(), fetched->body.end()))
                                          : ojson(fetched->body);
      part[1] = "T";
    }
    // The empty list was added above so that replies without parts could pass through the loop; it
    // goes again before the texts are compared.
    if (wire["parts"].empty()) wire.erase("parts");
    if (c.wire != nullptr) {
      EXPECT_EQ(wire.dump(), c.wire) << c.name;
    }
    EXPECT_EQ(reply["value"], c.value) << c.name;
  }
  // Failures are as before.
  EXPECT_EQ(host::channel_reply_text(host::CommandResult::failure("No."), window, cb::page_of(window)),
            R"({"ok":false,"error":"No."})");
  // A reply for a page that has gone is not kept.
  const auto gone = cb::page_of(window);
  cb::forget_page(window);
  EXPECT_EQ(host::channel_reply_text(host::CommandResult::success(long_text), window, gone),
            R"({"ok":false,"error":"The reply could not be handed to the page."})");
}

TEST(Records, FiniteOrNull) {
  EXPECT_EQ(finite_or_null(1.5).dump(), "1.5");
  // JSON has no way to write infinity or NaN as a number, so these become null.
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()})
    EXPECT_TRUE(finite_or_null(v).is_null()) << v;
}

}  // namespace
