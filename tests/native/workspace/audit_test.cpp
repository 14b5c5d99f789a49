// The audit log: its limits and order, append-only rows, and the hiding of secrets assigned
// on a command line.

#include <gtest/gtest.h>

#include "workspace/approvals.hpp"
#include "workspace/audit.hpp"
#include "workspace/devmode_fixture.hpp"

namespace {

using namespace devmode_test;
using nlohmann::json;
using S = std::string;
constexpr std::monostate kAbsent{};

TEST(AuditLog, ListsNewestFirstWithinTheLimit) {
  Workspace w;
  for (int i = 0; i < 520; ++i)
    ASSERT_FALSE(workspace::insert_audit_row(*w.db, "developer-mode", "c" + std::to_string(i), workspace::Tier::Auto,
                                             "ran", "", std::nullopt));
  struct Case {
    commands::Args::Value limit;
    std::size_t count;
  } cases[] = {
      {kAbsent, 500},
      {std::uint32_t{200}, 200},
      {std::uint32_t{0}, 0},  // no lower bound
  };
  for (const auto& c : cases) {
    auto rows = w.ok(workspace::read_audit_log_command, {{"limit", c.limit}});
    ASSERT_EQ(rows.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(rows[0]["command"], "c519");
    EXPECT_EQ(rows[1]["id"].get<std::int64_t>(), rows[0]["id"].get<std::int64_t>() - 1);
    EXPECT_EQ(rows[0].size(), 7u) << "the root is not sent";
  }
}

TEST(AuditLog, RowsCannotBeChangedOrDeleted) {
  Workspace w;
  workspace::offer_approval({"", workspace::ApprovalKind::Command, w.project, "ls"}, "ls", workspace::Tier::Auto);
  w.ok(workspace::record_decision_command, {{"command", S("ls")}, {"tier", S("auto")}, {"decision", S("noted")},
                                            {"detail", S("d")}, {"actor", kAbsent}});
  EXPECT_EQ(w.last_row(), "developer-mode|ls|auto|noted|d|NULL\n");
  for (const char* change : {"UPDATE audit_log SET command = 'x';", "DELETE FROM audit_log;"}) {
    auto result = test_support::sqlite3_cli(w.data.path() / "tessellon.db", change);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("the audit log is append-only"), std::string::npos) << result.output;
  }
  EXPECT_EQ(w.last_row(), "developer-mode|ls|auto|noted|d|NULL\n");
  auto rows = w.ok(workspace::read_audit_log_command, {{"limit", kAbsent}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["actor"], "developer-mode");
}

TEST(AuditLog, AnUnknownTierIsRefused) {
  Workspace w;
  auto error = w.error(workspace::record_decision_command, {{"command", S("ls")}, {"tier", S("Auto")},
                                                            {"decision", S("x")}, {"detail", S("")}, {"actor", kAbsent}});
  EXPECT_NE(error.find("invalid args `tier` for command `record_decision`"), std::string::npos) << error;
  EXPECT_EQ(w.rows(), 0);
}

TEST(SecretHiding, ValuesAssignedToSecretNamesAreHidden) {
  struct Case {
    const char* text;
    const char* hidden;
  } cases[] = {
      {"GITHUB_TOKEN=ghp_testsecret npm publish", "GITHUB_TOKEN=[hidden] npm publish"},
      {"export AWS_SECRET_ACCESS_KEY='a b c'; ls", "export AWS_SECRET_ACCESS_KEY=[hidden]; ls"},
      {"env API_KEY=\"x\\\"y\" node app.js", "env API_KEY=[hidden] node app.js"},
      {"$env:OPENAI_API_KEY = \"sk-1\"; dir", "$env:OPENAI_API_KEY = [hidden]; dir"},
      {"$ENV:GITHUB_TOKEN='t'", "$ENV:GITHUB_TOKEN=[hidden]"},
      {"sh -c \"DB_PASSWORD=hunter2 run\"", "sh -c \"DB_PASSWORD=[hidden] run\""},  // inside a quoted word
      {"`GITHUB_TOKEN=ghp_x` expands at run time", "`GITHUB_TOKEN=[hidden]` expands at run time"},
      {"TOKEN=abc|cat", "TOKEN=[hidden]|cat"},
      {"docker run --env=GITHUB_TOKEN=abc img", "docker run --env=GITHUB_TOKEN=[hidden] img"},
      {"X=API_KEY=abc env", "X=API_KEY=[hidden] env"},  // a value that holds an assignment
      {"MY_TOKEN='unclosed secret and more", "MY_TOKEN=[hidden]"},  // an open quote runs to the end
      // Not secrets, or not assignments.
      {"PATH=/usr/bin ls", "PATH=/usr/bin ls"},
      {"PWD=/tmp ls", "PWD=/tmp ls"},
      {"echo GITHUB_TOKEN", "echo GITHUB_TOKEN"},
      {"a==b", "a==b"},
      {"xGITHUB_TOKEN", "xGITHUB_TOKEN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace::hide_secrets(c.text), c.hidden) << c.text;
    EXPECT_EQ(workspace::hide_secrets(workspace::hide_secrets(c.text)), c.hidden) << "hiding twice: " << c.text;
  }
}

TEST(SecretHiding, KeyShapedWordsAndOptionSecretsAreHiddenWhereverTheyStand) {
  struct Case {
    const char* text;
    const char* hidden;
  } cases[] = {
      // Provider keys by their prefixes, bare or inside other text.
      {"echo sk-live-4f9a8b7c6d5e4f3a2b1c", "echo [hidden]"},
      {"echo sk-proj-Ab3dEf6hIj9kLm2nOp5q", "echo [hidden]"},
      {"git clone https://ghp_abcdefghijklmnop1234@github.com/x/y", "git clone https://[hidden]@github.com/x/y"},
      {"echo github_pat_11ABCDEFG0123456789_abcdefghij", "echo [hidden]"},
      {"echo AKIAIOSFODNN7EXAMPLE;ls", "echo [hidden];ls"},
      {"slack xoxb-123456789012-abcdefghij", "slack [hidden]"},
      {"glab --x=glpat-abcdefghij1234567890", "glab --x=[hidden]"},
      {"echo 'hf_abcdefghijklmnopqrstuvwxyz12'", "echo '[hidden]'"},
      // Long random-looking tokens.
      {"echo Zq3xT9vB2mK8pL5nW1cR7yH4jF6dG0sA", "echo [hidden]"},
      {"echo k9f2m4x7q1w8e3r6t5y0u2i4o6p8a1s3", "echo [hidden]"},
      // Options and headers.
      {"tool --password=hunter2 --verbose", "tool --password=[hidden] --verbose"},
      {"tool --token hunter2 next", "tool --token [hidden] next"},
      {"tool --db-password 'a b' next", "tool --db-password [hidden] next"},
      {"tool --api-key=\"x y\"", "tool --api-key=[hidden]"},
      {"mysql -u root -phunter2 db", "mysql -u root -p[hidden] db"},
      {"curl -u alice:wonderland https://x", "curl -u alice:[hidden] https://x"},
      {"curl -H 'Authorization: Bearer abc.def-123' https://api.example.com",
       "curl -H 'Authorization: Bearer [hidden]' https://api.example.com"},
      {"curl -H \"authorization: token x1\" u", "curl -H \"authorization: token [hidden]\" u"},
      {"curl -H 'X-Api-Key: s3cr3t' u", "curl -H 'X-Api-Key: [hidden]' u"},
      {"git push https://me:hunter2@example.com/r.git", "git push https://me:[hidden]@example.com/r.git"},
      // Left as they are: words, names, hashes, paths, addresses and options without secrets.
      {"pip install sk-learn scikit-learn", "pip install sk-learn scikit-learn"},
      {"git show 3f2a9c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39", "git show 3f2a9c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39"},
      {"echo e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "echo e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"echo 123e4567-e89b-12d3-a456-426614174000", "echo 123e4567-e89b-12d3-a456-426614174000"},
      {"cat src/components/VeryLongComponentNameForTesting2024.tsx",
       "cat src/components/VeryLongComponentNameForTesting2024.tsx"},
      {"ls /home/learner/Projects/MyApplication2/src/main", "ls /home/learner/Projects/MyApplication2/src/main"},
      {"curl https://example.com/a/b?q=1&page=2", "curl https://example.com/a/b?q=1&page=2"},
      {"docker login --password-stdin -u me", "docker login --password-stdin -u me"},
      {"mkdir -p src/x && ssh -p 2222 host", "mkdir -p src/x && ssh -p 2222 host"},
      {"curl -H 'Accept: application/json' u", "curl -H 'Accept: application/json' u"},
      {"echo the password is in the manual; ask-first", "echo the password is in the manual; ask-first"},
      {"npm install @scope/package-name-with-many-parts-here", "npm install @scope/package-name-with-many-parts-here"},
      {"git log --author=alice --since=2024-01-01", "git log --author=alice --since=2024-01-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace::hide_secrets(c.text), c.hidden) << c.text;
    EXPECT_EQ(workspace::hide_secrets(workspace::hide_secrets(c.text)), c.hidden) << "hiding twice: " << c.text;
  }
}

TEST(SecretHiding, NoRowKeepsASecretGivenOnACommandLine) {
  Workspace w;
  w.arm();
  w.ok(workspace::classify_command_command, {{"command", S("GITHUB_TOKEN=ghp_testsecret git push")}, {"actor", kAbsent}});
  workspace::offer_approval({"", workspace::ApprovalKind::Command, w.project, "x"}, "GITHUB_TOKEN=ghp_testsecret x",
                            workspace::Tier::Never);
  w.ok(workspace::record_decision_command, {{"command", S("GITHUB_TOKEN=ghp_testsecret x")}, {"tier", S("never")},
                                            {"decision", S("refused")}, {"detail", S("`GITHUB_TOKEN=ghp_testsecret`")},
                                            {"actor", S("mcp")}});
  EXPECT_EQ(w.sql("SELECT count(*) FROM audit_log WHERE command LIKE '%ghp_testsecret%' OR detail LIKE "
                  "'%ghp_testsecret%' OR actor LIKE '%ghp_testsecret%';"),
            "0\n");
  // Nor any file of the data folder (the write-ahead log included).
  for (const auto& entry : fs::recursive_directory_iterator(w.data.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find("ghp_testsecret"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
