/*
 * Checks the base64 codec on text alone, then the manual store on a real SQLite database in a
 * temporary folder. The store tests drive the library functions and confirm the effect from two
 * sides: the rows, read through sqlite3_cli, and the page files under the manuals folder. Library
 * calls answer with an Outcome that holds a value or a Failure, which value and error_of unpack.
 * The steps of a store test build on each other: a manual is created, pages are saved under its
 * id, and deletion comes last.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library/manuals.hpp"
#include "shell/persist/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

using namespace library;
namespace fs = std::filesystem;
using test_support::sqlite3_cli;

namespace {

// Member order matters: dir is built before db, which opens inside it, and destroyed after it, so
// this reference to the database is dropped before the folder's destructor runs. If opening fails,
// std::get throws and the test ends here.
struct Store {
  test_support::TempDir dir{"tessellon-manuals"};
  std::shared_ptr<host::AppDb> db = std::get<std::shared_ptr<host::AppDb>>(shell::persist::open_app_database(dir.path()));
  fs::path file() const { return fs::absolute(dir.path()) / "tessellon.db"; }
  std::string sql(const std::string& q) { return sqlite3_cli(file(), q).output; }
};

// The reference points into the Outcome passed in. Callers that pass a temporary must copy the
// result or finish with it in the same expression, as the calls below do. On a Failure the text is
// recorded before std::get throws, so the log shows the reason.
template <class T>
const T& value(const Outcome<T>& o) {
  if (auto* e = std::get_if<Failure>(&o)) ADD_FAILURE() << e->text;
  return std::get<T>(o);
}

std::string error_of(const Outcome<std::vector<std::uint8_t>>& o) {
  auto* e = std::get_if<Failure>(&o);
  return e ? e->text : "";
}

}  // namespace

TEST(ManualBase64, StrictDecoderAndItsSentences) {
  // Errors give the symbol as a decimal byte (10 line feed, 61 "=", 108 "l") and an offset counted
  // from zero. In "aGl=" the l stands for 37, binary 100101; two bytes need only its top four
  // bits, and the leftover 01 is not zero, so it is refused. The k in "aGk=" is 36 and leaves 00.
  struct Case { std::string input; std::string bytes; std::string error; } cases[] = {
      {"data:image/png;base64,aGk=", "hi", ""},        // a data URL: its payload only
      {"x,bad,aGk=", "hi", ""},                         // two commas: what follows the second
      {"aGk=", "hi", ""},                               // no comma: the whole text
      {"data:,", "", ""},                               // a trailing comma: an empty file
      {"aG\nk=", "", "Invalid symbol 10, offset 2."},   // a line break
      {"aGk", "", "Invalid padding"},                   // padding left out
      {"aGk==", "", "Invalid symbol 61, offset 3."},
      {"aGl=", "", "Invalid last symbol 108, offset 2."},
      {"aGk=a", "", "Invalid symbol 61, offset 3."},
      {"aGkxa", "", "Invalid input length: 5"},
      {"aGk\n", "", "Invalid symbol 10, offset 3."},
      {"=aGk", "", "Invalid symbol 61, offset 0."},
      {"aGVsbG8=", "hello", ""},
  };
  for (const auto& c : cases) {
    auto out = decode_base64(base64_payload(c.input));
    EXPECT_EQ(error_of(out), c.error) << c.input;
    if (c.error.empty()) {
      const auto& bytes = std::get<std::vector<std::uint8_t>>(out);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.input;
    }
  }
  // Lengths 0 to 6 cover every remainder modulo 3, so groups with no, one and two padding signs
  // all make the round trip.
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(value(decode_base64(encode_base64(bytes))), bytes) << text;
  }
  // A fixed expected text, because a round trip alone would also pass if encoder and decoder
  // shared the same mistake.
  EXPECT_EQ(encode_base64({'f', 'o'}), "Zm8=");
}

TEST(ManualStore, PagesAreSavedListedAndSearched) {
  Store s;
  const std::string id = value(create_manual(*s.db, "Pump", "Pump.pdf", 5));
  EXPECT_TRUE(id.starts_with("manual-"));
  const std::string texts[] = {"Priming the pump", "   ", "Impeller 50 mm; seal a_b", "Wiring diagram", "Pump seals"};
  for (int n = 1; n <= 5; ++n)
    ASSERT_EQ(save_manual_page(s.dir.path(), *s.db, id, n, "data:image/png;base64,cGFnZQ==", texts[n - 1]), std::nullopt);

  auto numbers = [](const std::vector<ManualPage>& pages) {
    std::vector<std::int64_t> out;
    for (const auto& p : pages) out.push_back(p.pageNumber);
    return out;
  };
  using N = std::vector<std::int64_t>;
  EXPECT_EQ(numbers(value(list_manual_pages(*s.db, id))), (N{1, 3, 4, 5}));  // spaces only: left out
  // An empty query gives pages 1 to 3, including blank page 2 that the listing leaves out. Percent
  // signs are not searched for: "50%" finds "50 mm". "a_b" finds nothing although page 3 contains
  // it, so the underscore is neither literal nor a wildcard.
  struct Find { const char* query; N pages; } finds[] = {
      {"", {1, 2, 3}}, {"%%", {1, 2, 3}}, {"50%", {3}}, {"a_b", {}}, {"PUMP", {1, 5}}, {"seal", {3, 5}},
  };
  for (const auto& f : finds) EXPECT_EQ(numbers(value(find_manual_pages(*s.db, id, f.query))), f.pages) << f.query;

  // Page 3 again: one row, one file, both from the second call.
  ASSERT_EQ(save_manual_page(s.dir.path(), *s.db, id, 3, "bmV3", "second"), std::nullopt);
  EXPECT_EQ(s.sql("SELECT count(*), extracted_text FROM manual_pages WHERE page_number = 3;"), "1|second\n");
  // The image was saved as bare base64, yet it comes back with the PNG data URL prefix.
  EXPECT_EQ(value(read_manual_page_image(*s.db, id, 3)), "data:image/png;base64,bmV3");
  const fs::path folder = fs::absolute(s.dir.path()) / "manuals" / id;
  // Five files: blank page 2 still has its image, and saving page 3 twice added none.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5);

  const auto manuals = value(list_manuals(*s.db));
  ASSERT_EQ(manuals.size(), 1u);
  EXPECT_EQ(to_json(ManualPage{2, "x"}).dump(), R"({"pageNumber":2,"extractedText":"x"})");
  std::vector<std::string> keys;
  const auto record = to_json(manuals[0]);
  for (auto& [k, v] : record.items()) keys.push_back(k);
  // Keys keep this order in the record; sorted by name, createdAt would come first.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "filename", "pageCount", "createdAt"}));

  EXPECT_TRUE(std::holds_alternative<Failure>(read_manual_page_image(*s.db, id, 9)));
  ASSERT_EQ(delete_manual(s.dir.path(), *s.db, id), std::nullopt);
  EXPECT_EQ(s.sql("SELECT count(*) FROM manuals; SELECT count(*) FROM manual_pages;"), "0\n0\n");
  EXPECT_FALSE(fs::exists(folder));
}

TEST(ManualStore, UnknownIdsLeaveNothingAndRefusedIdsTouchNothing) {
  Store s;
  ASSERT_EQ(delete_manual(s.dir.path(), *s.db, "manual-404"), std::nullopt);
  EXPECT_FALSE(fs::exists(s.dir.path() / "manuals" / "manual-404"));

  const std::string id = value(create_manual(*s.db, "Keep", "Keep.pdf", 1));
  ASSERT_EQ(save_manual_page(s.dir.path(), *s.db, id, 1, "cGFnZQ==", "kept"), std::nullopt);
  // None of these names a single folder directly below manuals. The explicit length 4 keeps the
  // zero byte inside the last one; read as a C string it would end after the two dots.
  const std::string refused[] = {"", ".", "..", "a/b", "a\\b", "C:", std::string("..\0x", 4)};
  for (const auto& bad : refused) {
    EXPECT_NE(save_manual_page(s.dir.path(), *s.db, bad, 1, "cGFnZQ==", "x"), std::nullopt) << bad;
    EXPECT_NE(delete_manual(s.dir.path(), *s.db, bad), std::nullopt) << bad;
  }
  // The id ".." would lead from manuals to the folder that holds the database, so a delete that
  // went through would take this file along.
  EXPECT_TRUE(fs::exists(s.file()));
  EXPECT_TRUE(fs::exists(s.dir.path() / "manuals" / id / "page-1.png"));
  EXPECT_EQ(s.sql("SELECT count(*) FROM manuals; SELECT count(*) FROM manual_pages;"), "1\n1\n");
}
