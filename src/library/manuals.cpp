/*
 * Stores each manual as a row in `manuals`, its pages as rows in `manual_pages`, and each page's
 * picture as a file named by page number in the manual's own folder. A save goes from base64 text
 * to bytes, to the file, and then to the row that holds the file's path; a later read starts from
 * that row and turns the file back into a data URL. Removal goes the other way, rows first and
 * folder last. The functions taking a database do their SQL inside `with_db` and pass errors back
 * as text or `Failure`, and the commands at the end unpack arguments and hand results to `reply`.
 */
#include "library/manuals.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>
#include <type_traits>

#include "host/visuals.hpp"
#include "net/base64.hpp"

namespace library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the symbol values 0 to 63, so it can't be mistaken for a decoded symbol. The pad is
// not in the alphabet and therefore also maps to this value.
constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

// Maps a byte to its symbol value, built once on the first call and shared afterwards. The fill
// has to come before the loop, because a zero left in the table would read as the valid symbol
// 'A'.
const std::array<std::uint8_t, 256>& decode_table() {
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
  }();
  return table;
}

// The byte is printed as a decimal number, not as a character: a misplaced "=" at index 2 reads
// "Invalid symbol 61, offset 2."
Failure invalid_symbol(std::size_t offset, unsigned char byte) {
  return Failure{"Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + "."};
}

// Expects a statement that is already bound and that selects the page number first and the text
// second. An error part way through discards the pages read so far.
Outcome<std::vector<ManualPage>> read_pages(host::Statement& st) {
  std::vector<ManualPage> pages;
  for (;;) {
    auto step = st.step();
    if (auto* e = std::get_if<std::string>(&step)) return Failure{*e};
    if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) break;
    pages.push_back({st.column_int64(0), st.column_text(1)});
  }
  return pages;
}

// Shared by the two page queries. ?1 is the manual id in both; ?2 is bound only when a pattern is
// given, so the SQL and the pattern argument must agree.
Outcome<std::vector<ManualPage>> query_pages(host::AppDb& db, std::string_view sql, std::string_view manual_id,
                                             const std::optional<std::string>& pattern) {
  return with_db(db, [&](host::Database& conn) -> Outcome<std::vector<ManualPage>> {
    auto prepared = host::Statement::prepare(conn, sql);
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    st.bind_text(1, manual_id);
    if (pattern) st.bind_text(2, *pattern);
    return read_pages(st);
  });
}

}  // namespace

// The keys are camelCase, unlike the table's column names, and `ordered_json` keeps them in the
// order they are set here.
nlohmann::ordered_json to_json(const Manual& manual) {
  nlohmann::ordered_json out;
  out["id"] = manual.id;
  out["title"] = manual.title;
  out["filename"] = manual.filename;
  out["pageCount"] = manual.pageCount;
  out["createdAt"] = manual.createdAt;
  return out;
}

nlohmann::ordered_json to_json(const ManualPage& page) {
  nlohmann::ordered_json out;
  out["pageNumber"] = page.pageNumber;
  out["extractedText"] = page.extractedText;
  return out;
}

// Decodes whole quads in a fast loop and leaves the last 1 to 4 symbols to a stricter one that
// knows about padding. Offsets in the messages count from the start of `in`. Empty input is valid
// and gives no bytes.
Outcome<std::vector<std::uint8_t>> decode_base64(std::string_view in) {
  const auto& table = decode_table();
  const std::size_t rem = in.size() % 4;
  // A lone trailing symbol that is not base64 (a line break, say) is named as such.
  if (rem == 1) {
    const auto last = static_cast<unsigned char>(in.back());
    if (last != kPad && table[last] == kInvalid) return invalid_symbol(in.size() - 1, last);
  }
  // Every quad but the last (which may hold padding) is plain symbols.
  const std::size_t body = in.size() - rem - (rem == 0 && !in.empty() ? 4 : 0);
  // `body` is a multiple of four: 8 symbols give 4 with 4 left for the tail, and 6 give 4 with 2
  // left. Empty input is excluded from the subtraction of 4, which would otherwise wrap around
  // below zero.
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      // Padding is caught here too, since "=" has no symbol value and may stand only in the tail.
      if (table[c] == kInvalid) return invalid_symbol(i + k, c);
      n = (n << 6) | table[c];
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  // The last 1 to 4 symbols.
  std::size_t morsel_count = 0, padding = 0, first_pad = 0;
  // Starts at zero so that absent symbols add no bits when the four values are joined below.
  std::array<std::uint8_t, 4> morsels{};
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < in.size(); ++k) {
    const auto c = static_cast<unsigned char>(in[body + k]);
    if (c == kPad) {
      // One byte needs at least two symbols, so a pad in either of the first two places of the
      // tail can't be right.
      if (k < 2) return invalid_symbol(body + (padding > 0 ? first_pad : k), c);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A symbol after a pad is reported as a fault of the first pad, not of the symbol: "TQ=A"
    // names byte 61 at offset 2.
    if (padding > 0) return invalid_symbol(body + first_pad, kPad);
    last_symbol = c;
    if (table[c] == kInvalid) return invalid_symbol(body + k, c);
    morsels[morsel_count++] = table[c];
  }
  // A single leftover symbol carries 6 bits, too few for a byte: five plain symbols give a `body`
  // of 4 and the message "Invalid input length: 5".
  if (!in.empty() && morsel_count < 2) return Failure{"Invalid input length: " + std::to_string(body + morsel_count)};
  // The tail must fill a quad exactly, so "TQ" and "TQ=" both fail here while "TQ==" passes. Empty
  // input passes with 0.
  if ((padding + morsel_count) % 4 != 0) return Failure{"Invalid padding"};
  const std::size_t bytes = morsel_count * 6 / 8;
  // Packs the symbols from the top bit down, so the first decoded byte sits in bits 24 to 31. For
  // "TQ==" the values 19 and 16 give 0x4D000000, which is the one byte 0x4D.
  const std::uint32_t n = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                          (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // Covers the bits below the decoded bytes. They must be zero, so that a byte sequence has just
  // one accepted spelling: "TR==" would also yield 0x4D but leaves a bit set, and fails with last
  // symbol 82 at offset 1.
  const std::uint32_t mask = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
  if (morsel_count > 0 && (n & mask) != 0)
    return Failure{"Invalid last symbol " + std::to_string(last_symbol) + ", offset " + std::to_string(body + morsel_count - 1) + "."};
  for (std::size_t b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * b)));
  return out;
}

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  return net::base64_encode(std::span<const unsigned char>(bytes));
}

// The result is a view into the caller's text and must not outlive it. A text that ends in a comma
// gives an empty payload.
std::string_view base64_payload(std::string_view image_base64) {
  const auto comma = image_base64.rfind(',');
  return comma == std::string_view::npos ? image_base64 : image_base64.substr(comma + 1);
}

std::optional<std::string> manual_id_problem(std::string_view id) {
  // The explicit length of 4 is needed: without it the view would end at the NUL, and ids holding
  // a NUL would not be matched.
  const bool refused = id.empty() || id == "." || id == ".." ||
                       id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
  if (!refused) return std::nullopt;
  return "That is not a manual id.";
}

// The `error_code` overloads turn file system errors into a `Failure` instead of an exception. A
// folder that already exists is no error, so this can run before each use.
Outcome<fs::path> manuals_folder(const fs::path& data_dir) {
  std::error_code ec;
  fs::path dir = fs::absolute(data_dir, ec) / "manuals";
  if (ec) return Failure{"Could not resolve the application-data folder " + data_dir.string() + ": " + ec.message()};
  fs::create_directories(dir, ec);
  if (ec) return Failure{"Could not create the manuals folder " + dir.string() + ": " + ec.message()};
  return dir;
}

Outcome<fs::path> manual_folder(const fs::path& data_dir, std::string_view manual_id) {
  if (auto problem = manual_id_problem(manual_id)) return *problem;
  auto root = manuals_folder(data_dir);
  if (auto* e = std::get_if<Failure>(&root)) return *e;
  // Saving and deleting test the id with `manual_id_problem` before they come here, so what is
  // joined holds no separator and names a folder directly under the root.
  fs::path dir = std::get<fs::path>(root) / fs::path(std::string(manual_id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Failure{"Could not create the manual's folder " + dir.string() + ": " + ec.message()};
  return dir;
}

// The id is built from the current time in milliseconds, and the clock is read again for
// `created_at`, so the two numbers can differ slightly. `page_count` is stored as given and is not
// compared with the pages saved later.
Outcome<std::string> create_manual(host::AppDb& db, std::string_view title, std::string_view filename,
                                   std::int64_t page_count) {
  std::string id = "manual-" + std::to_string(host::now_ms());
  return with_db(db, [&](host::Database& conn) -> Outcome<std::string> {
    auto prepared = host::Statement::prepare(
        conn, "INSERT INTO manuals (id, title, filename, page_count, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    st.bind_text(1, id).bind_text(2, title).bind_text(3, filename).bind_int64(4, page_count).bind_int64(5, host::now_ms());
    if (auto e = st.run()) return Failure{*e};
    return id;
  });
}

// The order matters: the id and the picture are checked before anything is created on disk, and
// the file is written before the row, so a failed write adds no row pointing at it. If the row
// fails, the file stays.
std::optional<std::string> save_manual_page(const fs::path& data_dir, host::AppDb& db, std::string_view manual_id,
                                            std::int64_t page_number, std::string_view image_base64,
                                            std::string_view extracted_text) {
  if (auto problem = manual_id_problem(manual_id)) return problem;
  auto bytes = decode_base64(base64_payload(image_base64));
  if (auto* e = std::get_if<Failure>(&bytes)) return e->text;
  auto folder = manual_folder(data_dir, manual_id);
  if (auto* e = std::get_if<Failure>(&folder)) return e->text;
  const fs::path file = std::get<fs::path>(folder) / ("page-" + std::to_string(page_number) + ".png");
  {
    // Truncating replaces an earlier picture of the same page. The enclosing block closes the
    // stream before the row is stored.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const auto& data = std::get<std::vector<std::uint8_t>>(bytes);
    if (out) out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) return "Could not write " + file.string() + ": " + std::strerror(errno);
  }
  return with_db(db, [&](host::Database& conn) -> std::optional<std::string> {
    auto prepared = host::Statement::prepare(
        conn,
        "INSERT OR REPLACE INTO manual_pages (manual_id, page_number, image_path, extracted_text) VALUES (?1, ?2, ?3, ?4)");
    if (auto* e = std::get_if<std::string>(&prepared)) return *e;
    auto& st = std::get<host::Statement>(prepared);
    // The path is absolute, because `manuals_folder` resolves the data folder first.
    // `read_manual_page_image` opens this stored text as it is, without asking for the data
    // folder.
    st.bind_text(1, manual_id).bind_int64(2, page_number).bind_text(3, file.string()).bind_text(4, extracted_text);
    return st.run();
  });
}

Outcome<std::vector<Manual>> list_manuals(host::AppDb& db) {
  return with_db(db, [&](host::Database& conn) -> Outcome<std::vector<Manual>> {
    auto prepared = host::Statement::prepare(
        conn, "SELECT id, title, filename, page_count, created_at FROM manuals ORDER BY created_at DESC");
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    std::vector<Manual> list;
    for (;;) {
      auto step = st.step();
      if (auto* e = std::get_if<std::string>(&step)) return Failure{*e};
      if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) break;
      // Fields are filled by position, so the SELECT's columns and the members of `Manual` must
      // stay in the same order.
      list.push_back({st.column_text(0), st.column_text(1), st.column_text(2), st.column_int64(3), st.column_int64(4)});
    }
    return list;
  });
}

// Leaves out pages without text. SQLite's TRIM strips only spaces by default, so a page holding
// just line breaks is still listed.
Outcome<std::vector<ManualPage>> list_manual_pages(host::AppDb& db, std::string_view manual_id) {
  return query_pages(db,
                     "SELECT page_number, extracted_text FROM manual_pages WHERE manual_id = ?1 AND "
                     "TRIM(extracted_text) <> '' ORDER BY page_number ASC",
                     manual_id, std::nullopt);
}

// Drops "%" and "_" from the query so they can't act as LIKE wildcards: "50%" becomes the pattern
// "%50%". An empty query becomes "%%", which matches any text. The limit keeps the three lowest
// page numbers, not the closest matches.
Outcome<std::vector<ManualPage>> find_manual_pages(host::AppDb& db, std::string_view manual_id, std::string_view query) {
  std::string pattern = "%";
  for (char c : query)
    if (c != '%' && c != '_') pattern.push_back(c);
  pattern.push_back('%');
  return query_pages(db,
                     "SELECT page_number, extracted_text FROM manual_pages WHERE manual_id = ?1 AND extracted_text "
                     "LIKE ?2 COLLATE NOCASE ORDER BY page_number ASC LIMIT 3",
                     manual_id, pattern);
}

// Only the path lookup runs inside `with_db`; the file is read after it returns. A missing row
// gets its own message, distinct from a file that can't be opened.
Outcome<std::string> read_manual_page_image(host::AppDb& db, std::string_view manual_id, std::int64_t page_number) {
  auto path = with_db(db, [&](host::Database& conn) -> Outcome<std::string> {
    auto prepared =
        host::Statement::prepare(conn, "SELECT image_path FROM manual_pages WHERE manual_id = ?1 AND page_number = ?2");
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    st.bind_text(1, manual_id).bind_int64(2, page_number);
    auto step = st.step();
    if (auto* e = std::get_if<std::string>(&step)) return Failure{*e};
    if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) return Failure{"That manual page is not stored."};
    return st.column_text(0);
  });
  if (auto* e = std::get_if<Failure>(&path)) return *e;
  const std::string& file = std::get<std::string>(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure{"Could not read " + file + ": " + std::strerror(errno)};
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Failure{"Could not read " + file + ": " + std::strerror(errno)};
  return std::string("data:image/png;base64," + encode_base64(bytes));
}

// Rows go first: a database error returns before any file is touched. An id that matches no row is
// not an error, since a DELETE of nothing succeeds.
std::optional<std::string> delete_manual(const fs::path& data_dir, host::AppDb& db, std::string_view manual_id) {
  if (auto problem = manual_id_problem(manual_id)) return problem;
  auto error = with_db(db, [&](host::Database& conn) -> std::optional<std::string> {
    for (const char* sql : {"DELETE FROM manuals WHERE id = ?1", "DELETE FROM manual_pages WHERE manual_id = ?1"}) {
      auto prepared = host::Statement::prepare(conn, sql);
      if (auto* e = std::get_if<std::string>(&prepared)) return *e;
      auto& st = std::get<host::Statement>(prepared);
      st.bind_text(1, manual_id);
      if (auto e = st.run()) return e;
    }
    return std::nullopt;
  });
  if (error) return error;
  // Resolving the folder also creates it, so a manual without saved pages takes the same path as
  // the others. A failure here or in the removal does not change the result.
  if (auto folder = manual_folder(data_dir, manual_id); std::holds_alternative<fs::path>(folder)) {
    std::error_code ec;
    fs::remove_all(std::get<fs::path>(folder), ec);  // a folder that stays is harmless
  }
  return std::nullopt;
}

// Replies with the new id as a bare JSON string. The save and delete commands also use the app,
// for its data folder; the others need only the database registered as "db".
host::CommandResult create_manual_command(host::App&, const commands::Args& args) {
  return reply(create_manual(*args.state<host::AppDb>("db"), args.text("title"), args.text("filename"),
                             args.i64("pageCount")),
               [](const std::string& id) { return nlohmann::ordered_json(id); });
}

host::CommandResult save_manual_page_command(host::App& app, const commands::Args& args) {
  return reply(save_manual_page(app.data_dir(), *args.state<host::AppDb>("db"), args.text("manualId"),
                                args.i64("pageNumber"), args.text("imageBase64"), args.text("extractedText")));
}

host::CommandResult list_manuals_command(host::App&, const commands::Args& args) {
  return reply(list_manuals(*args.state<host::AppDb>("db")), json_list<Manual>);
}

host::CommandResult list_manual_pages_command(host::App&, const commands::Args& args) {
  return reply(list_manual_pages(*args.state<host::AppDb>("db"), args.text("manualId")), json_list<ManualPage>);
}

host::CommandResult find_manual_pages_command(host::App&, const commands::Args& args) {
  return reply(find_manual_pages(*args.state<host::AppDb>("db"), args.text("manualId"), args.text("query")),
               json_list<ManualPage>);
}

host::CommandResult read_manual_page_image_command(host::App&, const commands::Args& args) {
  return reply(read_manual_page_image(*args.state<host::AppDb>("db"), args.text("manualId"), args.i64("pageNumber")),
               [](const std::string& url) { return nlohmann::ordered_json(url); });
}

host::CommandResult delete_manual_command(host::App& app, const commands::Args& args) {
  return reply(delete_manual(app.data_dir(), *args.state<host::AppDb>("db"), args.text("manualId")));
}

}  // namespace library
