// The updater: minisign signatures made for the run by the real minisign tool, the release
// manifest, the refusal of plain http, and a check and install against a loopback https
// release site whose certificate is made for the run.
#include "host/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sstream>

#include "fake_server.hpp"
#include "host/update_signature.hpp"
#include "net/base64.hpp"
#include "net/http.hpp"
#include "platform/installer.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing file shows up as a failed comparison and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before a
// tool started on the next line reads them.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Goes through the shell, which is why callers put paths in single quotes. The result is the raw
// status from std::system, where 0 means the command ran and succeeded; the tool's output is
// thrown away.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A minisign key pair made for the run, with signing by the real tool.
struct SigningKey {
  fs::path dir;
  // Creates the folder first, because minisign writes both key files into it. -W makes a key
  // without a password, so signing never stops to ask for one, and -f overwrites an existing pair.
  // The check is an EXPECT because gtest's ASSERT macros return from the function and cannot be
  // used in a constructor.
  explicit SigningKey(fs::path folder) : dir(std::move(folder)) {
    fs::create_directories(dir);
    EXPECT_EQ(run("minisign -G -W -f -p '" + (dir / "key.pub").string() + "' -s '" + (dir / "key.sec").string() + "'"), 0);
  }
  // Encodes the whole text of key.pub, comment line included, and not only the line that holds the
  // key.
  std::string pubkey_base64() const { return net::base64_encode(read_file(dir / "key.pub")); }
  // The signature file's text; legacy signs the bytes themselves, otherwise their BLAKE2b hash.
  std::string sign(const std::string& data, bool legacy, const std::string& comment = "tessellon 0.1.26") const {
    // The names data and data.sig are used again by each call, so a later signature overwrites an
    // earlier one on disk. Callers keep the returned text instead, which lets one key produce
    // several signatures for a test.
    write_file(dir / "data", data);
    // -l chooses the legacy form and -t sets the trusted comment, which the signature also covers.
    // The comment sits in single quotes in a shell command, so it must not contain a single quote
    // itself.
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (dir / "key.sec").string() + "' -m '" +
                  (dir / "data").string() + "' -x '" + (dir / "data.sig").string() + "' -t '" + comment + "'"),
              0);
    return read_file(dir / "data.sig");
  }
};

// Counts lines from 0, so index 2 is the third line, where a minisign signature file has its
// trusted comment. Each line is written back with a line feed, even a last line that had none, and
// an index past the end changes nothing.
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::istringstream in(text);
  std::string out, current;
  for (int i = 0; std::getline(in, current); ++i) out += (i == index ? line : current) + "\n";
  return out;
}

// Holds two unrelated key pairs for the whole suite, since making one starts an outside program.
// One key plays the release key and the other a stranger's.
class UpdaterSignatures : public ::testing::Test {
 protected:
  // The folder has to exist before the keys, which write their files below it.
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("tessellon-minisign");
    ours_ = new SigningKey(dir_->path() / "ours");
    theirs_ = new SigningKey(dir_->path() / "theirs");
  }
  static void TearDownTestSuite() {
    delete ours_;
    delete theirs_;
    delete dir_;
  }
  static test_support::TempDir* dir_;
  static SigningKey* ours_;
  static SigningKey* theirs_;
};
// The pointers stay null until SetUpTestSuite fills them, so they can be used only from within
// this suite's tests.
test_support::TempDir* UpdaterSignatures::dir_ = nullptr;
SigningKey* UpdaterSignatures::ours_ = nullptr;
SigningKey* UpdaterSignatures::theirs_ = nullptr;

TEST_F(UpdaterSignatures, AcceptOnlyAnUntouchedReleaseSignedByOurKey) {
  const std::string release = "the release archive\n";
  const std::string legacy = ours_->sign(release, true);
  const std::string prehashed = ours_->sign(release, false);
  const std::string foreign = theirs_->sign(release, false);
  // Their key id written into our signature line: the ids match, the signature does not.
  std::string their_sig_line = foreign.substr(foreign.find('\n') + 1);
  their_sig_line = their_sig_line.substr(0, their_sig_line.find('\n'));
  std::string changed_release = release;
  // Only the case of one letter changes and the length stays the same, so a check of the size
  // alone would not notice it.
  changed_release[0] = 'T';
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    bool passes;
  } cases[] = {
      {"legacy signature", legacy, release, true},
      {"prehashed signature", prehashed, release, true},
      {"one changed byte", prehashed, changed_release, false},
      {"one changed byte, legacy", legacy, changed_release, false},
      {"another key's signature (another key id)", foreign, release, false},
      {"a changed trusted comment", replace_line(prehashed, 2, "trusted comment: tessellon 9.9.9"), release, false},
      {"a signature that is not minisign's", "not a signature", release, false},
  };
  // The signature goes in as base64 of the whole signature file, the form the manifest carries,
  // while the data goes in as raw bytes. An empty optional means the signature was accepted.
  for (const auto& c : cases) {
    auto problem = host::signature_problem(ours_->pubkey_base64(), net::base64_encode(c.signature), c.data);
    EXPECT_EQ(!problem.has_value(), c.passes) << c.name << ": " << problem.value_or("");
    if (problem) {
      // Refusals must contain the word "signature", so that a user can tell them from a download
      // or network failure. The install test further down looks for the same word.
      EXPECT_NE(problem->find("signature"), std::string::npos) << c.name << ": " << *problem;
    }
  }
}

// The running version is taken as 0.1.25 throughout. Parts are compared from the left as numbers:
// 0.0.99 is lower than 0.1.25 because 0 is below 1 in the second part, whatever the patch says.
TEST(UpdaterManifest, OffersOnlyAHigherVersionWithAnAddressAndSignature) {
  // A four-character signature is enough for an offer here, so reading the manifest asks only that
  // a signature is present. Checking it against the key needs the archive and comes later.
  const std::string entry = R"({"linux-x86_64": {"url": "https://example.org/t.tar.gz", "signature": "c2ln"}})";
  auto manifest = [&](const std::string& version) {
    return R"({"version": ")" + version + R"(", "notes": "n", "pub_date": "2026-12-01T00:00:00Z", "platforms": )" + entry + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    // The three outcomes match the shapes of the result: a release in the optional, an empty
    // optional, and an UpdateFailure. Having nothing newer is an ordinary answer and must not be
    // reported as an error.
    enum { offered, none, failure } outcome;
  } cases[] = {
      {"a higher patch", manifest("0.1.26"), Case::offered},
      {"a higher version with a v", manifest("v1.0.0"), Case::offered},
      {"the same version", manifest("0.1.25"), Case::none},
      {"a lower version", manifest("0.1.24"), Case::none},
      {"a lower version, higher patch", manifest("0.0.99"), Case::none},
      {"no readable version", manifest("latest"), Case::failure},
      {"not JSON", "<html>", Case::failure},
      {"nothing for this platform", R"({"version": "0.2.0", "platforms": {"windows-x86_64": {"url": "https://x", "signature": "s"}}})", Case::failure},
      {"no signature", R"({"version": "0.2.0", "url": "https://example.org/t.tar.gz"})", Case::failure},
  };
  for (const auto& c : cases) {
    auto read = host::release_from_manifest(c.text, "0.1.25");
    if (c.outcome == Case::failure) {
      EXPECT_TRUE(std::holds_alternative<host::UpdateFailure>(read)) << c.name;
      // A failure holds no optional, so the checks below do not apply to it.
      continue;
    }
    // This has to stop the test when it fails, because std::get on the wrong alternative would
    // throw.
    ASSERT_TRUE(std::holds_alternative<std::optional<host::Release>>(read)) << c.name;
    EXPECT_EQ(std::get<std::optional<host::Release>>(read).has_value(), c.outcome == Case::offered) << c.name;
  }
}

TEST(UpdaterAddresses, RefuseAnythingButHttps) {
  EXPECT_FALSE(host::update_address_problem("https://releases.example.org/latest.json"));
  // The last address has the right scheme but no host, and that is refused as well. A returned
  // problem converts to true, an accepted address to false.
  for (const char* url : {"http://127.0.0.1:9/latest.json", "file:///tmp/latest.json", "ftp://x/y", "https://"})
    EXPECT_TRUE(host::update_address_problem(url)) << url;
}

// A gzip tar archive built with libarchive: each entry a path and its text ("/" ending: a folder).
std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive hands its compressed output to the write callback in blocks, and each block is
  // appended to the string passed as client data. The callback returns the number of bytes it
  // took; a smaller number would count as a short write.
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* sink, const void* bytes, size_t n) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(bytes), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& [name, text] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // The trailing slash alone decides the kind of entry. A folder's text is ignored and its size
    // is written as 0.
    const bool folder = name.ends_with("/");
    archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, folder ? 0755 : 0644);
    // The size must be set before the header is written, because a tar header states how many
    // bytes of data follow it.
    archive_entry_set_size(e, folder ? 0 : static_cast<la_int64_t>(text.size()));
    archive_write_header(a, e);
    if (!folder) archive_write_data(a, text.data(), text.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the tar and flushes what gzip still holds, so the string is a
  // complete archive only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Bytes that do not compress, so cutting the archive cuts a file's data.
std::string noise(std::size_t n) {
  // The fixed seed gives the same bytes in each run, so the cut falls on the same data every time.
  std::mt19937 random(7);
  std::string out(n, '\0');
  // The cast keeps the low eight bits of each 32-bit number.
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// An install must be all or nothing. The climbing archive starts with a good program entry, and
// the old program must still be there afterwards. In the cut-off case 100000 bytes of noise stay
// about that long under gzip, so the first 50000 bytes end in the middle of the program's data.
TEST(UpdaterInstaller, SwapsInAWholeArchiveAndLeavesTheProgramAloneOtherwise) {
  struct Case {
    const char* name;
    std::string archive;
    bool installs;
  } cases[] = {
      {"a release", tar_gz({{"tessellon", "new program"}, {"extras/", ""}, {"extras/README.md", "new notes"}}), true},
      {"an entry climbing out", tar_gz({{"tessellon", "new"}, {"../escaped", "x"}}), false},
      {"an absolute entry", tar_gz({{"/tmp/tessellon-absolute-entry", "x"}}), false},
      {"a cut-off archive", tar_gz({{"tessellon", noise(100000)}}).substr(0, 50000), false},
      {"not an archive", "hello", false},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir("tessellon-install");
    // The program folder is the only thing inside its own temporary folder, so leftovers of a swap
    // and files that climbed out can be found by looking at its neighbours.
    const fs::path program = dir.path() / "Tessellon";
    fs::create_directories(program / "extras");
    write_file(program / "tessellon", "old program");
    write_file(program / "extras" / "README.md", "old notes");
    platform::ArchiveInstaller installer;
    // An empty string means the archive was installed; otherwise the string says what went wrong.
    const std::string problem = installer.install(program, c.archive);
    EXPECT_EQ(problem.empty(), c.installs) << c.name << ": " << problem;
    EXPECT_EQ(read_file(program / "tessellon"), c.installs ? "new program" : "old program") << c.name;
    EXPECT_EQ(read_file(program / "extras" / "README.md"), c.installs ? "new notes" : "old notes") << c.name;
    // Nothing is left beside the folder, and nothing escaped it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "escaped")) << c.name;
  }
  // This path lies outside the temporary folders, so their cleanup would not remove it and a stray
  // file would remain to be seen here.
  EXPECT_FALSE(fs::exists("/tmp/tessellon-absolute-entry"));
}

// An installer that keeps what it was given instead of touching the test's own folder.
struct RecordingInstaller : platform::Installer {
  // Points at a string owned by the test, because the installer itself is handed over to the
  // platform and the test keeps no access to it. The string must live as long as installs can
  // happen.
  std::string* archive;
  explicit RecordingInstaller(std::string* into) : archive(into) {}
  std::string install(const fs::path&, const std::string& bytes) override {
    *archive = bytes;
    // The empty string reports success, so the updater carries on as after a real install.
    return "";
  }
};

// The release site: a certificate made for the run, a manifest and the signed archive.
class UpdaterReleaseSite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
                  " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                  (dir_.path() / "key.pem").string() + "' -out '" + (dir_.path() / "cert.pem").string() + "'"),
              0);
    site_.use_tls(dir_.path() / "cert.pem", dir_.path() / "key.pem");
  }
  // The server starts first because the manifest contains full addresses with the port it was
  // given. Only then can the routes be written and loaded, and the updater pointed at them through
  // the environment. Tests that alter one of these variables must do so after this call.
  void serve(const std::string& signature_file) {
    const int port = site_.start();
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    nlohmann::json manifest = {{"version", "0.1.26"},
                               {"notes", "Fixes"},
                               {"pub_date", "2026-12-01T00:00:00Z"},
                               {"platforms",
                                {{"linux-x86_64",
                                  {{"url", base + "/download/tessellon-0.1.26.tar.gz"},
                                   {"signature", net::base64_encode(signature_file)}}}}}};
    nlohmann::json script = {
        {"routes",
         {{{"method", "GET"}, {"path", "/latest.json"}, {"responses", {{{"status", 200}, {"body", manifest.dump()}}}}},
          {{"method", "GET"},
           {"path", "/download/tessellon-0.1.26.tar.gz"},
           {"responses", {{{"status", 200}, {"body", {{{"base64", net::base64_encode(release_)}}}}}}}}}}};
    site_.load_script_text(script.dump());
    ::setenv("TESSELLON_TEST_UPDATER_ENDPOINT", (base + "/latest.json").c_str(), 1);
    ::setenv("TESSELLON_TEST_UPDATER_PUBKEY", key_.pubkey_base64().c_str(), 1);
    ::setenv("TESSELLON_TEST_UPDATER_CA", (dir_.path() / "cert.pem").c_str(), 1);
  }
  // Environment variables belong to the whole process, so they are removed before the next test
  // can see them. The installer is dropped too, since it points at a string local to the test
  // body, which has ended by now.
  void TearDown() override {
    for (const char* name : {"TESSELLON_TEST_UPDATER_ENDPOINT", "TESSELLON_TEST_UPDATER_PUBKEY", "TESSELLON_TEST_UPDATER_CA"})
      ::unsetenv(name);
    platform::set_installer(nullptr);
  }
  // Turns the updater's callback into a blocking call. The promise is a local captured by
  // reference, and waiting on the future keeps this frame alive until the answer arrives. The
  // callback may run only once, because a second set_value throws.
  host::CommandResult ask(host::App& app, host::UpdaterPlugin& updater, const std::string& command) {
    std::promise<host::CommandResult> answer;
    auto future = answer.get_future();
    host::Call call{"main", "plugin:updater|" + command, nlohmann::json::object()};
    bool later = updater.answers_later(app, call, command, [&answer](const host::CommandResult& r) { answer.set_value(r); });
    EXPECT_TRUE(later);
    return future.get();
  }

  // The order of these members matters: the key is written below the folder, so the folder is
  // built first. Destruction runs backwards, so the server is gone before the folder with its
  // certificate is removed.
  test_support::TempDir dir_{"tessellon-release-site"};
  SigningKey key_{dir_.path() / "key"};
  const std::string release_ = tar_gz({{"tessellon", "0.1.26"}});
  tessellon::fakes::FakeServer site_;
};

TEST_F(UpdaterReleaseSite, FindsTheHigherReleaseOverHttpsAndInstallsItsCheckedArchive) {
  serve(key_.sign(release_, false));
  std::string installed;
  platform::set_installer(std::make_unique<RecordingInstaller>(&installed));
  host::App app(config::build_app_context(), true);
  // Both commands go to the same plugin object, as they would in the running program: first the
  // check, then the install.
  host::UpdaterPlugin updater;
  auto found = ask(app, updater, "check");
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.value["version"], "0.1.26");
  EXPECT_EQ(found.value["currentVersion"], config::kVersion);
  auto done = ask(app, updater, "download_and_install");
  ASSERT_TRUE(done.ok) << done.error;
  // The installer must receive the downloaded archive byte for byte.
  EXPECT_EQ(installed, release_);
}

TEST_F(UpdaterReleaseSite, RefusesAForeignSignatureAndInstallsNothing) {
  SigningKey foreign(dir_.path() / "foreign");
  // The site serves a signature by the foreign key, while the updater is still given the public
  // half of the fixture's own key.
  serve(foreign.sign(release_, false));
  // The starting text is not empty, so even an install with no bytes would be noticed.
  std::string installed = "nothing";
  platform::set_installer(std::make_unique<RecordingInstaller>(&installed));
  host::App app(config::build_app_context(), true);
  host::UpdaterPlugin updater;
  // The check still succeeds, because the manifest itself is well formed. The refusal has to come
  // from the second command, once the archive and its signature can be compared.
  ASSERT_TRUE(ask(app, updater, "check").ok);
  auto done = ask(app, updater, "download_and_install");
  EXPECT_FALSE(done.ok);
  EXPECT_NE(done.error.find("signature"), std::string::npos) << done.error;
  EXPECT_EQ(installed, "nothing");
}

TEST_F(UpdaterReleaseSite, RefusesPlainHttpAndTheBuildsOwnValues) {
  serve(key_.sign(release_, false));
  host::UpdaterPlugin updater;
  // The same site named with http: refused before anything is sent.
  std::string endpoint = std::getenv("TESSELLON_TEST_UPDATER_ENDPOINT");
  ::setenv("TESSELLON_TEST_UPDATER_ENDPOINT", ("http" + endpoint.substr(5)).c_str(), 1);
  host::App automated(config::build_app_context(), true);
  auto refused = ask(automated, updater, "check");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("HTTPS"), std::string::npos) << refused.error;
  // Without --automation the test values are not read: the build's placeholders send nothing.
  host::App plain(config::build_app_context(), false);
  auto unconfigured = ask(plain, updater, "check");
  EXPECT_EQ(unconfigured.error, host::UpdaterPlugin::kNotConfigured);
  // Covers both checks above: neither the refused http address nor the unconfigured build may have
  // reached the server.
  EXPECT_TRUE(site_.requests().empty());
}

// Without the test's certificate the site is refused: updates trust only what the system trusts.
TEST_F(UpdaterReleaseSite, RefusesACertificateTheSystemDoesNotTrust) {
  // This call sets the certificate variable, so the variable can be removed only afterwards. The
  // rest of the setup stays valid, which leaves the unknown certificate as the one reason to fail.
  serve(key_.sign(release_, false));
  ::unsetenv("TESSELLON_TEST_UPDATER_CA");
  host::App app(config::build_app_context(), true);
  host::UpdaterPlugin updater;
  auto refused = ask(app, updater, "check");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("Could not check for updates"), std::string::npos) << refused.error;
}

}  // namespace
