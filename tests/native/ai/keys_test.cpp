// Runs against a real Secret Service: registered through with-keyring.sh, which gives the
// executable its own D-Bus session and an unlocked, throw-away gnome-keyring.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/inference/keys.hpp"
#include "config/app_config.hpp"

using namespace ai::inference;

namespace {

using Command = host::CommandResult (*)(host::App&, const commands::Args&);

host::App& app() {
  static host::App instance(config::AppContext{}, false);
  return instance;
}

host::CommandResult call(Command command, const std::map<std::string, std::string>& named = {}) {
  commands::Args args;
  for (const auto& [name, value] : named) args.set(name, value);
  return command(app(), args);
}

// Null on success, the error text otherwise.
std::optional<std::string> error_of(const host::CommandResult& result) {
  if (result.ok) {
    EXPECT_TRUE(result.value.is_null());
    return std::nullopt;
  }
  return result.error;
}

// The text reply of a read, or nothing for null.
std::optional<std::string> text_of(const host::CommandResult& result) {
  EXPECT_TRUE(result.ok) << result.error;
  if (result.value.is_null()) return std::nullopt;
  return result.value.get<std::string>();
}

std::optional<std::string> read_key(const std::string& provider) {
  return text_of(call(get_api_key_command, {{"provider", provider}}));
}

std::optional<std::string> save_key(const std::string& provider, const std::string& key) {
  return error_of(call(save_api_key_command, {{"provider", provider}, {"key", key}}));
}

std::optional<std::string> save_session(const std::string& session) {
  return error_of(call(save_account_session_command, {{"session", session}}));
}

// What `secret-tool search --all` reports for the given attributes, standard error included
// (it writes the attribute lines there).
std::vector<std::string> secret_tool_search(const std::string& entry) {
  std::string command = "secret-tool search --all application " + std::string(config::kIdentifier);
  if (!entry.empty()) command += " entry " + entry;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  ::pclose(pipe);
  return lines;
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) found.push_back(l.substr(prefix.size()));
  return found;
}

// Sends file descriptors 1 and 2 into a temporary file for the life of the object.
class OutputCapture {
 public:
  OutputCapture() : file_(std::tmpfile()) {
    flush();
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(::fileno(file_), 1);
    ::dup2(::fileno(file_), 2);
  }
  ~OutputCapture() {
    if (file_ != nullptr) finish();
  }
  std::string finish() {
    flush();
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    std::fclose(file_);
    file_ = nullptr;
    return text;
  }

 private:
  static void flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  }
  FILE* file_;
  int saved_out_ = -1, saved_err_ = -1;
};

class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* provider : kKeyProviders) ASSERT_EQ(delete_api_key(provider), "");
    ASSERT_EQ(delete_account_session(), "");
    capture_.emplace();
  }
  void TearDown() override {
    if (!capture_) return;  // set-up failed before capturing
    const std::string output = capture_->finish();
    if (HasFailure()) {
      std::cerr << output;  // assertion messages printed while captured
      return;
    }
    for (const auto& secret : secrets_)
      EXPECT_EQ(output.find(secret), std::string::npos) << "a secret reached standard output or error";
    std::cerr << output;
  }
  // Registers a text that must never appear in the program's output, and returns it.
  std::string secret(const std::string& text) {
    secrets_.push_back(text);
    return text;
  }

 private:
  std::optional<OutputCapture> capture_;
  std::vector<std::string> secrets_;
};

TEST_F(Keychain, EveryAcceptedProviderKeepsItsOwnTrimmedKey) {
  struct Case {
    const char* provider;
    std::string given;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"openai", "  sk-openai-Zq81\n", "sk-openai-Zq81"},
      {"anthropic", "\tsk-ant-\"quoted\" key\t", "sk-ant-\"quoted\" key"},
      {"gemini", "\xC2\xA0gm-key-\xD0\xBA\xD0\xBB\xD1\x8E\xE3\x80\x80", "gm-key-\xD0\xBA\xD0\xBB\xD1\x8E"},
      {"xai", "xai-key", "xai-key"},
      {"deepseek", "ds key with inner  spaces", "ds key with inner  spaces"},
      {"qwen", "qwen-\xF0\x9F\x94\x91", "qwen-\xF0\x9F\x94\x91"},
      {"tessellon", "tess-key", "tess-key"},
      {"runway", " rw-key ", "rw-key"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_key(c.provider, secret(c.given)), std::nullopt) << c.provider;
  for (const auto& c : cases) EXPECT_EQ(read_key(c.provider), c.stored) << c.provider;

  // A second save replaces the first.
  EXPECT_EQ(save_key("openai", secret("sk-openai-second")), std::nullopt);
  EXPECT_EQ(read_key("openai"), "sk-openai-second");
}

TEST_F(Keychain, OneItemPerEntryFoundByItsAttributes) {
  const std::string first = secret("sk-first-4kT9");
  const std::string latest = secret("sk-latest-Vb27");
  ASSERT_EQ(save_key("openai", first), std::nullopt);
  ASSERT_EQ(save_key("openai", latest), std::nullopt);

  const auto lines = secret_tool_search("api-key-openai");
  EXPECT_EQ(lines_starting(lines, "secret = "), std::vector<std::string>{latest});
  EXPECT_EQ(lines_starting(lines, "attribute.application = "), std::vector<std::string>{config::kIdentifier});
  EXPECT_EQ(lines_starting(lines, "attribute.entry = "), std::vector<std::string>{"api-key-openai"});
  EXPECT_EQ(lines_starting(lines, "label = ").size(), 1u);
  for (const auto& line : lines) {
    if (line.rfind("secret = ", 0) == 0) continue;
    EXPECT_EQ(line.find(latest), std::string::npos) << "the key shows outside the secret: " << line;
    EXPECT_EQ(line.find(first), std::string::npos) << "the old key survived somewhere";
  }
}

TEST_F(Keychain, BlankKeyDeletesAndSucceedsWithoutAnEntry) {
  for (const std::string blank : {"", "   ", "\t\r\n", "\xC2\xA0\xE3\x80\x80"}) {
    EXPECT_EQ(save_key("deepseek", blank), std::nullopt) << "nothing stored yet";
    ASSERT_EQ(save_key("deepseek", secret("ds-key-9")), std::nullopt);
    EXPECT_EQ(save_key("deepseek", blank), std::nullopt);
    EXPECT_EQ(read_key("deepseek"), std::nullopt);
    EXPECT_TRUE(secret_tool_search("api-key-deepseek").empty());
  }
  EXPECT_EQ(error_of(call(delete_api_key_command, {{"provider", "runway"}})), std::nullopt);
  EXPECT_EQ(error_of(call(delete_account_session_command)), std::nullopt);
}

TEST_F(Keychain, UnknownProviderIsRefusedByName) {
  for (const std::string provider : {"mistral", "OpenAI", "openai ", "", "api-key-openai", "ollama"}) {
    const std::string expected = "Unknown provider: " + provider;
    EXPECT_EQ(save_key(provider, secret("some-key")), expected);
    EXPECT_EQ(save_key(provider, "  "), expected) << "a blank key still names the entry";
    EXPECT_EQ(error_of(call(delete_api_key_command, {{"provider", provider}})), expected);
    EXPECT_EQ(read_key(provider), std::nullopt);
  }
  EXPECT_TRUE(secret_tool_search("").empty());
}

TEST_F(Keychain, AccessTokenComesFromTheStoredSession) {
  struct Case {
    std::string session;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {R"({"access_token":"  at-1  ","refresh_token":"rt-1"})", "at-1"},
      {R"({"refresh_token":"rt-2"})", std::nullopt},
      {R"({"access_token":42,"refresh_token":"rt-3"})", std::nullopt},
      {R"({"access_token":"   "})", std::nullopt},
      {R"([{"access_token":"at-4"}])", std::nullopt},
      {"access_token=at-5", std::nullopt},
      {R"({"access_token":"at-6")", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string stored = secret(c.session);
    ASSERT_EQ(save_session("\n " + stored + " \n"), std::nullopt) << c.session;
    EXPECT_EQ(text_of(call(get_account_session_command)), stored) << "kept trimmed and as given";
    EXPECT_EQ(session_access_token(), c.token) << c.session;
  }
  ASSERT_EQ(save_session(" "), std::nullopt) << "a blank session signs out";
  EXPECT_EQ(text_of(call(get_account_session_command)), std::nullopt);
  EXPECT_EQ(session_access_token(), std::nullopt);
}

TEST_F(Keychain, DeleteAllRemovesEveryKeyAndKeepsTheSession) {
  for (const char* provider : kKeyProviders)
    ASSERT_EQ(save_key(provider, secret(std::string("key-of-") + provider)), std::nullopt);
  const std::string session = secret(R"({"access_token":"at-kept","refresh_token":"rt-kept"})");
  ASSERT_EQ(save_session(session), std::nullopt);

  delete_all_api_keys();
  for (const char* provider : kKeyProviders) EXPECT_EQ(read_key(provider), std::nullopt) << provider;
  EXPECT_EQ(text_of(call(get_account_session_command)), session);
  EXPECT_EQ(lines_starting(secret_tool_search(""), "attribute.entry = "), std::vector<std::string>{"account-session"});

  delete_all_api_keys();  // nothing left to delete is no failure either
  EXPECT_EQ(session_access_token(), "at-kept");
}

}  // namespace
