/*
 * Covers the writing of exported files beside an original, through save dialogs, as a packet
 * folder and into a share folder, together with the cleaning of their names and the reading of
 * dropped files. Each fixture test runs in its own temporary folder, where answers.txt scripts the
 * dialogs and dialogs.log receives what they were asked. The opener is replaced by one that
 * appends requests to a shared list, so a test can tell a revealed file from an opened folder.
 * Outcomes are variants of a result or a Failure, which value and failure unpack.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/drops.hpp"
#include "host/test_dialogs.hpp"
#include "platform/dialogs.hpp"
#include "platform/open.hpp"
#include "shell/export/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::exporting;
using commands::PacketFile;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A lone continuation
    // byte such as 0x80 matches no pattern and gives 0, and a name cut inside a letter fails
    // because i + n passes the end.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class RecordingOpener : public platform::Opener {
 public:
  explicit RecordingOpener(std::shared_ptr<std::vector<std::string>> lines) : lines_(std::move(lines)) {}
  std::string open_url(const std::string& url) override { return add("url " + url); }
  std::string open_path(const fs::path& path) override { return add("path " + path.string()); }
  std::string reveal(const fs::path& path) override { return add("reveal " + path.string()); }

 private:
  std::string add(std::string line) {
    lines_->push_back(std::move(line));
    return {};
  }
  std::shared_ptr<std::vector<std::string>> lines_;
};

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's inside the string, which is why data() is passed and root_ is set
    // from pattern afterwards.
    std::string pattern = (fs::temp_directory_path() / "tessellon-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    answers_ = root_ / "answers.txt";
    dialog_log_ = root_ / "dialogs.log";
    write_file(answers_, "");
    opened_ = std::make_shared<std::vector<std::string>>();
    platform::set_opener(std::make_unique<RecordingOpener>(opened_));
    platform::set_dialogs(std::make_unique<host::test_dialogs::ScriptedDialogs>(answers_, dialog_log_));
  }
  void TearDown() override {
    platform::set_dialogs(nullptr);
    platform::set_opener(nullptr);
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  // Replaces the whole script. Tests call it after the dialogs are installed, so the lines are
  // read when a dialog is asked and not at installation.
  void answer(const std::string& lines) { write_file(answers_, lines); }
  fs::path dir(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }

  fs::path root_, answers_, dialog_log_;
  std::shared_ptr<std::vector<std::string>> opened_;
};

// On a failure this records the message and then std::get throws, which ends the test. The
// reference points into the argument, so with a temporary it lasts just to the end of the full
// expression.
template <class T>
const T& value(const std::variant<T, Failure>& outcome) {
  if (auto* f = std::get_if<Failure>(&outcome)) ADD_FAILURE() << "failed: " << f->message;
  return std::get<T>(outcome);
}

// The fixed text for a success makes a comparison fail with a readable message instead of
// crashing.
template <class T>
std::string failure(const std::variant<T, Failure>& outcome) {
  auto* f = std::get_if<Failure>(&outcome);
  return f != nullptr ? f->message : "<no failure>";
}

// ---- export_file_name ----

TEST(ExportFileName, Table) {
  // Trimming comes before the cut to 200 characters. In the last case 199 letters, a space and b
  // make 201 characters; there is nothing at the ends to trim, the cut drops b, and the space
  // stays as the final character.
  struct Case {
    const char* what;
    std::string in, out;
  };
  // Device names are compared without case and up to the first dot, so com1.tar.gz counts as COM1,
  // while COM10 and COM0 do not match. The stray-byte literal is written in two pieces because the
  // hex escape would otherwise take in the b as another digit.
  const std::vector<Case> cases = {
      {"separators and punctuation", "a/b\\c:d?e\"f*g<h>i|j", "a-b-c-d-e-f-g-h-i-j"},
      {"punctuation in a row", "Q&A: why?!", "Q-A- why--"},
      {"white space other than a space", "tab\there\nline", "tab-here-line"},
      {"kept: space, dash, dot, underscore", "My notes_v2-final.docx", "My notes_v2-final.docx"},
      {"accents and other scripts", "Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xD9\xA1\xD9\xA2.pdf",
       "Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xD9\xA1\xD9\xA2.pdf"},
      {"emoji is not a letter", "x\xF0\x9F\x98\x80y", "x-y"},
      {"a stray byte", "a\xFF" "b", "a-b"},
      {"runs of dots", "a...b..c.txt", "a.b.c.txt"},
      {"dots and spaces at both ends", " ..name.. ", "name"},
      {"empty", "", "tessellon-export.bin"},
      {"dots and spaces only", " . .. . ", "tessellon-export.bin"},
      {"dots only", "....", "tessellon-export.bin"},
      {"CON", "CON", "tessellon-export.bin"},
      {"nul with an extension", "nul.txt", "tessellon-export.bin"},
      {"LPT5 in mixed case", "LpT5", "tessellon-export.bin"},
      {"COM1 before several dots", "com1.tar.gz", "tessellon-export.bin"},
      {"AUX after trimming", "  aux. ", "tessellon-export.bin"},
      {"COM and two digits", "COM10", "COM10"},
      {"COM0", "COM0.txt", "COM0.txt"},
      {"longer than a device name", "console.txt", "console.txt"},
      {"300 letters keep 200", repeat("a", 300), repeat("a", 200)},
      {"trimmed before the cut", repeat("a", 199) + " b", repeat("a", 199) + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_name(c.in), c.out) << c.what;
}

TEST(ExportFileName, LongNamesFitTheFileSystemAndKeepTheirExtension) {
  struct Case {
    const char* what;
    std::string in, unit, extension;
    std::size_t stem_chars;
  };
  // The stem is shortened by whole letters until stem plus extension fits: 127 x 2 = 254 bytes, 83
  // x 3 + 5 = 254 and 62 x 4 + 4 = 252. One more letter would give 256, 257 and 256, which is over
  // the limit.
  const std::vector<Case> cases = {
      {"two-byte letters", repeat("\xC3\xA9", 300), "\xC3\xA9", "", 127},
      {"three-byte letters", repeat("\xE6\xBC\xA2", 150) + ".docx", "\xE6\xBC\xA2", ".docx", 83},
      {"four-byte letters", repeat("\xF0\xA0\x80\x80", 100) + ".pdf", "\xF0\xA0\x80\x80", ".pdf", 62},
  };
  for (const auto& c : cases) {
    const std::string name = export_file_name(c.in);
    EXPECT_LE(name.size(), kMaxNameBytes) << c.what;
    EXPECT_TRUE(valid_utf8(name)) << c.what;
    EXPECT_EQ(name, repeat(c.unit, c.stem_chars) + c.extension) << c.what;
  }
  // An "extension" too long to be one: the name is cut as a whole.
  const std::string odd = export_file_name("a." + repeat("\xC3\xA9", 250));
  // After a stem of one letter, the part from the dot on is 501 bytes long, more than a whole name
  // may have, so it cannot be kept the way .docx is.
  EXPECT_LE(odd.size(), kMaxNameBytes);
  EXPECT_TRUE(valid_utf8(odd));
  EXPECT_EQ(odd.substr(0, 4), "a.\xC3\xA9");
}

TEST(ExportFileName, CharacterRule) {
  struct Case {
    char32_t c;
    std::string out;
  };
  // Letters and numbers of other scripts are kept, as are the plain space, dot, dash and
  // underscore; the other values here become a dash. The last one lies just past U+10FFFF, the
  // highest code point, and needs a cast because no character literal can hold it.
  const Case cases[] = {{U'a', "a"},      {U'7', "7"},           {U' ', " "},   {U'_', "_"},
                        {U'.', "."},      {U'-', "-"},           {U'\t', "-"},  {U'/', "-"},
                        {U'\u00C9', "\xC3\x89"}, {U'\u2167', "\xE2\x85\xA7"},  // Roman numeral eight
                        {U'\u00A0', "-"},  // no-break space
                        {U'\u00BD', "\xC2\xBD"},  // vulgar fraction one half, a number
                        {static_cast<char32_t>(0x110000), "-"}};
  for (const auto& c : cases) EXPECT_EQ(export_name_char(c.c), c.out) << static_cast<unsigned>(c.c);
}

// ---- save_beside_original ----

TEST_F(Files, BesideTheOriginalNumbersCandidatesAndNeverOverwrites) {
  const fs::path folder = dir("docs");
  write_file(folder / "notes", "original");
  const std::string original = (folder / "notes").string();
  struct Case {
    std::string name, expected;
  };
  // Files from earlier rows stay in place, so repeating a name moves on to the next number. The
  // number goes before the extension and starts at 2.
  const std::vector<Case> cases = {
      {"notes", "notes (2)"},  // the original itself holds the plain name
      {"notes", "notes (3)"},
      {"", "tessellon-export.bin"},
      {"", "tessellon-export (2).bin"},
      {"Lesson.docx", "Lesson.docx"},
      {"Lesson.docx", "Lesson (2).docx"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string body = "copy " + std::to_string(i);
    auto outcome = save_beside_original(original, cases[i].name, bytes_of(body));
    EXPECT_EQ(value(outcome), (folder / cases[i].expected).string()) << i;
    EXPECT_EQ(read_file(folder / cases[i].expected), body) << i;
    EXPECT_EQ(opened_->back(), "reveal " + (folder / cases[i].expected).string()) << i;
  }
  EXPECT_EQ(read_file(folder / "notes"), "original");
  EXPECT_EQ(read_file(folder / "notes (2)"), "copy 0");
}

TEST_F(Files, BesideTheOriginalSkipsFoldersAndLinks) {
  const fs::path folder = dir("docs");
  const fs::path outside = root_ / "outside.txt";
  fs::create_directory(folder / "a.txt");
  // fs::exists follows links and reports a dangling one as absent, so a check built on it would
  // take this name as free and create outside.txt.
  fs::create_symlink(outside, folder / "a (2).txt");  // dangling: must not be written through
  auto outcome = save_beside_original((folder / "orig.txt").string(), "a.txt", bytes_of("x"));
  EXPECT_EQ(value(outcome), (folder / "a (3).txt").string());
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(Files, BesideTheOriginalEveryLongCandidateFits) {
  const fs::path folder = dir("docs");
  const std::string name = repeat("\xE6\xBC\xA2", 100) + ".docx";  // 305 bytes
  std::vector<std::string> written;
  // The number is one character longer from 10 on, so the stem has to be cut to suit each
  // candidate. Adding ` (2)` to the 254 bytes of the first name would give 258, which no longer
  // fits.
  for (int i = 0; i < 12; ++i) {
    auto outcome = save_beside_original((folder / "orig").string(), name, bytes_of("x"));
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << failure(outcome);  // the file system takes it
    written.push_back(fs::path(std::get<std::string>(outcome)).filename().string());
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_LE(written[i].size(), kMaxNameBytes) << i;
    EXPECT_TRUE(valid_utf8(written[i])) << i;
    EXPECT_TRUE(written[i].ends_with(i == 0 ? ".docx" : " (" + std::to_string(i + 1) + ").docx")) << written[i];
  }
}

TEST_F(Files, BesideTheOriginalRefusesAMissingFolder) {
  const fs::path gone = root_ / "gone";
  // Relative originals are refused even though a working folder exists to resolve them against.
  // `/` is an existing folder but names no file in it, and the empty text has no folder at all.
  const std::vector<std::string> originals = {(gone / "a.txt").string(), "relative/a.txt", "a.txt", "/", ""};
  for (const auto& original : originals) {
    auto outcome = save_beside_original(original, "b.txt", bytes_of("x"));
    EXPECT_EQ(failure(outcome), kFolderGone) << original;
  }
  write_file(root_ / "plain", "");
  EXPECT_EQ(failure(save_beside_original((root_ / "plain" / "a.txt").string(), "b", bytes_of("x"))), kFolderGone);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(opened_->empty());
}

// ---- read_dropped_file ----

TEST_F(Files, DroppedFileLimitsAndRefusals) {
  const fs::path exact = root_ / "exact.bin", over = root_ / "over.bin", empty = root_ / "empty.txt";
  const fs::path folder = dir("folder"), undropped = root_ / "undropped.txt", vanished = root_ / "vanished.txt";
  for (auto [path, size] : {std::pair{exact, kMaxDroppedBytes}, std::pair{over, kMaxDroppedBytes + 1}}) {
    write_file(path, "");
    fs::resize_file(path, size);
  }
  write_file(empty, "");
  write_file(undropped, "secret");
  // The folder, the oversized file and the missing one have to be in the list, so that each
  // reaches its own refusal instead of kNotDropped. undropped.txt exists and has content but is
  // left out, so the list alone decides its refusal.
  host::remember_dropped_paths({exact.string(), over.string(), empty.string(), folder.string(), vanished.string()});

  auto ok = read_dropped_file(exact.string());
  EXPECT_EQ(value(ok).name, "exact.bin");
  EXPECT_EQ(value(ok).contents.size(), kMaxDroppedBytes);

  EXPECT_EQ(failure(read_dropped_file(over.string())), kTooLarge);
  EXPECT_EQ(failure(read_dropped_file(folder.string())), kNotAFile);
  EXPECT_EQ(failure(read_dropped_file(undropped.string())), kNotDropped);
  // The same file spelt another way was not what the drop delivered.
  EXPECT_EQ(failure(read_dropped_file((root_ / "." / "empty.txt").string())), kNotDropped);
  EXPECT_EQ(failure(read_dropped_file(vanished.string())),
            "Could not read " + vanished.string() + ": No such file or directory");

  auto none = read_dropped_file(empty.string());
  // An empty file still gives a binary value, not null and not an empty list, which the comparison
  // would tell apart.
  EXPECT_EQ(commands::to_json(value(none)),
            (nlohmann::ordered_json{{"name", "empty.txt"}, {"contents", nlohmann::ordered_json::binary({})}}));
}

// ---- dialogs ----

TEST_F(Files, SaveDialogs) {
  // One line answers one call, in order. A cancel becomes false from save_exported_file and an
  // empty optional from save_exported_bytes, neither of them a Failure.
  answer("cancel\nsave " + (root_ / "out.txt").string() + "\ncancel\nsave " + (root_ / "out.bin").string() +
         "\nfolder /tmp\n");
  EXPECT_EQ(value(save_exported_file("a/b.txt", "x")), false);
  EXPECT_EQ(value(save_exported_file("a.txt", "h\xC3\xA9")), true);
  EXPECT_EQ(read_file(root_ / "out.txt"), "h\xC3\xA9");
  EXPECT_EQ(value(save_exported_bytes("b.bin", bytes_of("1"))), std::nullopt);
  EXPECT_EQ(value(save_exported_bytes("b.bin", bytes_of("12"))), (root_ / "out.bin").string());
  EXPECT_EQ(read_file(root_ / "out.bin"), "12");
  // A line of the other kind answers as a cancel.
  EXPECT_EQ(value(save_exported_bytes("c.bin", bytes_of("3"))), std::nullopt);
  // The proposed name reaches the dialog as it was given.
  const std::string log = read_file(dialog_log_);
  EXPECT_NE(log.find(R"({"dialog":"save","proposed":"a/b.txt","answer":null})"), std::string::npos) << log;
}

TEST_F(Files, OpenFileDialogTakesOnlyOpenLines) {
  const fs::path chosen = root_ / "backup.json";
  answer("open " + chosen.string() + "\nsave " + chosen.string() + "\nopen relative.json\n");
  auto& dialogs = platform::dialogs();
  EXPECT_EQ(dialogs.open_file("Choose a file"), chosen);
  EXPECT_EQ(dialogs.open_file("Choose a file"), std::nullopt);  // a save line is another dialog's answer
  EXPECT_EQ(dialogs.open_file("Choose a file"), std::nullopt);  // a relative path is refused
  EXPECT_NE(read_file(dialog_log_).find(R"({"dialog":"open","title":"Choose a file","answer":")" + chosen.string()),
            std::string::npos);
}

TEST_F(Files, PacketWritesFilesThenOpensTheFolder) {
  const fs::path target = dir("target");
  answer("folder " + target.string() + "\n");
  // A repeated name replaces the earlier file, unlike save_beside_original, which numbers it. The
  // colon in a file name and the slash in the packet name become dashes, as in export_file_name.
  const std::vector<PacketFile> files = {
      {"lesson.pdf", bytes_of("pdf")}, {"cards:anki.csv", bytes_of("csv")}, {"lesson.pdf", bytes_of("later")}};
  auto outcome = save_export_packet("My/Packet", files);
  const fs::path folder = target / "My-Packet";
  EXPECT_EQ(value(outcome), folder.string());
  EXPECT_EQ(read_file(folder / "lesson.pdf"), "later");
  EXPECT_EQ(read_file(folder / "cards-anki.csv"), "csv");
  // One entry for three files: the folder is opened once, and no file is revealed.
  EXPECT_EQ(*opened_, std::vector<std::string>{"path " + folder.string()});
  EXPECT_NE(read_file(dialog_log_).find(R"("title":"Choose where to save the packet")"), std::string::npos);
}

TEST_F(Files, PacketStopsAtTheFirstFailingFile) {
  const fs::path target = dir("target");
  // The packet folder may already exist. The write to second.txt then fails because it is a
  // folder, leaving first.txt in place and third.txt untried.
  fs::create_directories(target / "Packet" / "second.txt");  // a folder where the second file goes
  answer("folder " + target.string() + "\ncancel\n");
  const std::vector<PacketFile> files = {
      {"first.txt", bytes_of("1")}, {"second.txt", bytes_of("2")}, {"third.txt", bytes_of("3")}};
  auto outcome = save_export_packet("Packet", files);
  EXPECT_EQ(failure(outcome), "Could not write " + (target / "Packet" / "second.txt").string() + ": Is a directory");
  EXPECT_EQ(read_file(target / "Packet" / "first.txt"), "1");
  EXPECT_FALSE(fs::exists(target / "Packet" / "third.txt"));
  EXPECT_TRUE(opened_->empty());
  // Cancelled: nothing is created.
  EXPECT_EQ(value(save_export_packet("Other", files)), std::nullopt);
  EXPECT_FALSE(fs::exists(target / "Other"));
}

TEST_F(Files, PacketFileNamesCannotWriteThroughLinks) {
  const fs::path target = dir("target");
  fs::create_directories(target / "P");
  fs::create_symlink(root_ / "elsewhere.txt", target / "P" / "a.txt");
  answer("folder " + target.string() + "\n");
  auto outcome = save_export_packet("P", {{"a.txt", bytes_of("x")}});
  EXPECT_NE(failure(outcome).find("Could not write"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere.txt"));
}

// ---- share ----

TEST_F(Files, ShareWritesIntoOurOwnExportFolder) {
  const fs::path temp = dir("tmp");
  // The parent folder is passed in, which keeps the test out of the real temporary folder. The
  // second call reuses the export folder and replaces the file of the same name.
  auto first = share_exported_bytes_in(temp, "Lesson: one.pdf", bytes_of("old"));
  auto second = share_exported_bytes_in(temp, "Lesson: one.pdf", bytes_of("new"));
  const fs::path file = temp / kShareFolderName / "Lesson- one.pdf";
  EXPECT_EQ(value(first), file.string());
  EXPECT_EQ(value(second), file.string());
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(opened_->back(), "reveal " + file.string());
  struct stat st {};
  ASSERT_EQ(::stat((temp / kShareFolderName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in place of the folder, or of a file in it, is not followed.
  const fs::path planted = dir("planted");
  // A link may be made before its target. Once victim exists the link leads to a usable folder, so
  // the refusal comes from its being a link and not from a dead end.
  fs::create_symlink(root_ / "victim", planted / kShareFolderName);
  fs::create_directory(root_ / "victim");
  EXPECT_NE(failure(share_exported_bytes_in(planted, "a.txt", bytes_of("x"))).find("Could not use the folder"),
            std::string::npos);
  fs::create_symlink(root_ / "victim.txt", temp / kShareFolderName / "b.txt");
  EXPECT_NE(failure(share_exported_bytes_in(temp, "b.txt", bytes_of("x"))).find("Could not write"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(root_ / "victim"));
  EXPECT_FALSE(fs::exists(root_ / "victim.txt"));
}

}  // namespace
