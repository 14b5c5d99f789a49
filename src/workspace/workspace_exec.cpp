/*
 * Runs shell lines and saves or reads files in the open project folder. Commands and saves follow
 * one path: take the armed workspace, classify the request into a tier, settle any approval, then
 * act or reply that it was refused or needs approval, with an audit row for either reply. A
 * command's verdict may also be raised by what the real folder and its git or yarn settings hold,
 * and this must happen before the tier is turned into an action. Reads need only an open folder
 * and pass through no tier. The handlers at the end unpack arguments and call these functions.
 */
#include "workspace/workspace_exec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "net/streams.hpp"
#include "platform/child_process.hpp"
#include "workspace/approvals.hpp"
#include "workspace/audit.hpp"
#include "workspace/confinement.hpp"
#include "workspace/file_text.hpp"
#include "workspace/project_programs.hpp"
#include "workspace/real_paths.hpp"

namespace workspace {

namespace fs = std::filesystem;
using host::CommandResult;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadBuffer = 8192;
// After the group is killed its pipes close at once; this bounds the wait for a process that
// left the group (setsid) and still holds them.
constexpr std::chrono::milliseconds kDrainGrace{500};

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// `exitCode` is null when there is no code to give: the line was not run and `run` is empty, or it
// was killed at its time limit.
ordered_json run_reply(const char* status, const LineVerdict& verdict, const ShellRun& run) {
  ordered_json j;
  j["status"] = status;
  j["verdict"] = to_json(verdict);
  j["stdout"] = run.stdout_text;
  j["stderr"] = run.stderr_text;
  j["exitCode"] = run.exit_code ? ordered_json(*run.exit_code) : ordered_json(nullptr);
  j["timedOut"] = run.timed_out;
  return j;
}

ordered_json write_reply(const char* status, Tier tier, const std::string& reason, std::uint64_t bytes) {
  ordered_json j;
  j["status"] = status;
  j["tier"] = tier_name(tier);
  j["reason"] = reason;
  j["bytes"] = bytes;
  return j;
}

// Both helpers are called only once Act has been ruled out, so whatever is not Refused is a
// request for approval. The first word goes to the audit row, the second into the reply.
const char* action_decision(TierAction action) { return action == TierAction::Refused ? "refused" : "prompted"; }
const char* action_status(TierAction action) { return action == TierAction::Refused ? "refused" : "needs-approval"; }

// Returns nothing on success, otherwise the system's error text. A write may take only part of the
// bytes, so the part taken is cut off the front and the rest tried again; an interrupted call is
// simply repeated.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

// Turns a tier into what happens next. `auto_apply` stands in for a confirmation at RunAndShow
// only; AskFirst needs `confirmed` itself. Never leaves the switch and is refused even when
// confirmed, as would be a value outside the enum.
TierAction tier_switch(Tier tier, bool confirmed, bool auto_apply) {
  switch (tier) {
    case Tier::Auto:
      return TierAction::Act;
    case Tier::RunAndShow:
      return confirmed || auto_apply ? TierAction::Act : TierAction::NeedsApproval;
    case Tier::AskFirst:
      return confirmed ? TierAction::Act : TierAction::NeedsApproval;
    case Tier::Never:
      break;
  }
  return TierAction::Refused;
}

// Keeps the first `kept_bytes` bytes but goes on reading and discarding the rest, because a
// command whose pipe is no longer drained would block on its next write.
std::string read_pipe_capped(int fd, std::size_t kept_bytes, Clock::time_point deadline) {
  std::string kept;
  std::uint64_t total = 0;
  char buffer[kReadBuffer];
  for (;;) {
    auto n = platform::read_until(fd, buffer, sizeof buffer, deadline);
    if (!n || *n == 0) break;
    total += *n;
    // With a cap of 10000 and two full reads of 8192, the first is kept whole and the second gives
    // 1808 bytes. `total` is then 16384, so the truncation note is added; output of exactly 10000
    // bytes gets none.
    if (kept.size() < kept_bytes) kept.append(buffer, std::min(*n, kept_bytes - kept.size()));
  }
  std::string text;
  // Decoding waits until the bytes are gathered, so a character split between two reads is whole
  // again. The cap may still cut the last one in half, which is left to finish().
  net::Utf8Decoder decoder;
  decoder.decode(kept, text);
  decoder.finish(text);
  if (total > kept_bytes) text += kTruncationNote;
  return text;
}

// Runs `line` with /bin/sh in `folder` and waits for it. Text comes back only when the command
// could not be started or followed; a nonzero exit or a timeout is still a ShellRun. Whatever way
// it ends, the child is killed with its group and waited for, and the readers are joined before
// returning.
std::variant<ShellRun, std::string> run_shell_line(const std::string& line, const fs::path& folder,
                                                   const RunLimits& limits,
                                                   const std::optional<std::vector<std::string>>& environment) {
  platform::ChildOptions options{{"/bin/sh", "-c", line}, folder, false};
  options.environment = environment;
  auto started = platform::start_child(options);
  if (auto* error = std::get_if<std::string>(&started)) return "Could not start the command: " + *error;
  platform::Child& child = std::get<platform::Child>(started);
  const Clock::time_point deadline = Clock::now() + limits.time_limit;
  // The readers outlast the command's own limit by the grace period, so output written just before
  // a kill at the deadline can still be collected.
  const Clock::time_point readers_stop = deadline + kDrainGrace;

  ShellRun run;
  // Declared before the threads that use them: the descriptors and `run` must outlive both
  // readers. Destroying a thread that is still joinable ends the program, so each return below
  // joins first.
  platform::UniqueFd out(child.release_stdout());
  platform::UniqueFd err(child.release_stderr());
  std::thread out_reader, err_reader;
  try {
    // Each pipe has its own reader. Reading one to its end before the other would hang with a
    // command that fills the second pipe while keeping the first open.
    out_reader = std::thread([&] { run.stdout_text = read_pipe_capped(out.get(), limits.kept_bytes, readers_stop); });
    err_reader = std::thread([&] { run.stderr_text = read_pipe_capped(err.get(), limits.kept_bytes, readers_stop); });
  } catch (const std::system_error& e) {
    // If the second thread cannot start, the first is already reading. Killing the group lets its
    // pipe close, so the join does not have to wait for the deadline.
    child.kill_group();
    (void)child.wait();
    if (out_reader.joinable()) out_reader.join();
    return std::string("Could not start the command: ") + e.what();
  }
  auto join_readers = [&] {
    out_reader.join();
    err_reader.join();
  };

  for (;;) {
    auto exited = child.has_exited();
    if (auto* error = std::get_if<std::string>(&exited)) {
      child.kill_group();
      (void)child.wait();
      join_readers();
      return *error;
    }
    // Looked at before the deadline, so a command found finished on the last poll reports its exit
    // code and not a timeout.
    if (std::get<bool>(exited)) {
      // The shell is gone but not yet reaped, so its group id is still its own: end
      // whatever it left running in the background.
      child.kill_group();
      auto code = child.wait();
      if (auto* error = std::get_if<std::string>(&code)) {
        join_readers();
        return *error;
      }
      run.exit_code = std::get<int>(code);
      break;
    }
    if (Clock::now() >= deadline) {
      child.kill_group();
      (void)child.wait();
      // `exit_code` stays empty here, so a result has either a code or `timed_out`. run_command
      // relies on this when it reads the code.
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(limits.poll_pause);
  }
  // The readers write into `run`, so it may be returned only after both have ended. A process that
  // left the group and holds a pipe can keep this waiting until `readers_stop`, even if the shell
  // ended early.
  join_readers();
  return run;
}

// Second judgement of a line, after the one on its text: raises `verdict` in place by what the
// folder holds and returns the environment for running it unasked. The result is empty whenever
// the tier ends above RunAndShow, so the caller must look at the tier before using it.
std::vector<std::string> guard_line(const fs::path& root, const std::string& line, LineVerdict& verdict) {
  std::vector<GitSetting> settings = fixed_git_overrides();
  if (verdict.tier == Tier::Never) return {};
  if (auto finding = judge_real_paths(root, line)) {
    // Outside the folder is what asking is for; a refusal holds at every tier.
    if (finding->tier == Tier::Never || verdict.tier <= Tier::RunAndShow)
      raise_verdict(verdict, finding->tier, finding->reason, finding->word);
  }
  // A line that will be asked about does not run in the guarded environment, so there is no need
  // to query git for it.
  if (verdict.tier > Tier::RunAndShow) return {};
  auto runs = [&](std::string_view program) {
    return std::any_of(verdict.segments.begin(), verdict.segments.end(),
                       [&](const SegmentVerdict& s) { return s.program == program; });
  };
  if (runs("git")) {
    // Asked with every repository program already off, so asking runs none of them.
    const auto quiet = guarded_environment(platform::current_environment(), settings);
    // The queries get ten seconds each, apart from the limits of the command itself.
    RunLimits short_limits;
    short_limits.time_limit = std::chrono::seconds(10);
    std::string listing, git_dir;
    auto listed = run_shell_line("git config --list --null --show-scope", root, short_limits, quiet);
    if (auto* run = std::get_if<ShellRun>(&listed)) listing = run->stdout_text;
    auto found = run_shell_line("git rev-parse --absolute-git-dir", root, short_limits, quiet);
    // `git_dir` stays empty unless the query exited with 0, so the output of a failed query is not
    // taken for a path.
    if (auto* run = std::get_if<ShellRun>(&found); run && run->exit_code == 0) git_dir = run->stdout_text;
    GitSettingsJudgement judged = judge_git_settings(listing);
    // Where the repository lies is looked at only if its settings gave no reason to ask, so the
    // reason from the settings is the one reported.
    if (!judged.asks) judged.asks = git_dir_outside(root, git_dir);
    if (judged.asks) raise_verdict(verdict, Tier::AskFirst, *judged.asks, {}, "git");
    settings.insert(settings.end(), judged.overrides.begin(), judged.overrides.end());
  }
  if (runs("yarn") || runs("yarnpkg")) {
    if (auto asks = yarn_path_setting(root)) raise_verdict(verdict, Tier::AskFirst, *asks, {}, runs("yarn") ? "yarn" : "yarnpkg");
  }
  // Checked again because the git and yarn steps may have raised the tier since the last look.
  if (verdict.tier > Tier::RunAndShow) return {};
  return guarded_environment(platform::current_environment(), settings);
}

// Judges and, if allowed, runs one line. `armed` refers into `locked`, which therefore has to live
// until the function returns.
CommandResult run_command(DevMode& dev, host::AppDb& db, const std::string& command, bool confirmed,
                          const RunLimits& limits, const std::optional<std::string>& asking_window) {
  auto locked = lock_dev_mode(dev);
  if (auto* error = std::get_if<std::string>(&locked)) return CommandResult::failure(*error);
  if (std::holds_alternative<DevModeUnavailable>(locked))
    return CommandResult::failure("Developer Mode is off, so nothing can run.");
  const auto& armed = std::get<ArmedWorkspace>(locked);

  LineVerdict verdict = classify_command_line(command, armed.root.native(), armed.policy);
  // Must come before tier_switch, which would otherwise act on the verdict from the text alone.
  const std::vector<std::string> unasked_environment = guard_line(armed.root, command, verdict);
  const ApprovalRequest request{asking_window.value_or(""), ApprovalKind::Command, armed.root, command};
  // With an asking window, `confirmed` counts only if take_approval accepts this same window,
  // kind, folder and command. Without one, the flag is used as passed.
  if (asking_window && confirmed) confirmed = take_approval(request);
  const TierAction action = tier_switch(verdict.tier, confirmed, armed.policy.auto_apply);
  if (action != TierAction::Act) {
    if (auto error = insert_audit_row(db, "developer-mode", command, verdict.tier, action_decision(action),
                                      verdict.reason, armed.root))
      return CommandResult::failure(*error);
    // Offers the same request that take_approval is given when the line comes back confirmed.
    // Refused lines are not offered, so there is nothing to approve.
    if (asking_window && action == TierAction::NeedsApproval) offer_approval(request, command, verdict.tier);
    return CommandResult::success(run_reply(action_status(action), verdict, ShellRun{}));
  }

  // A line that was asked about runs as approved; one that was not runs without the programs
  // the project's own settings name.
  std::optional<std::vector<std::string>> environment;
  // Set only for the tiers where guard_line built an environment; its empty result for higher
  // tiers never reaches the shell.
  if (verdict.tier <= Tier::RunAndShow) environment = unasked_environment;
  auto ran = run_shell_line(command, armed.root, limits, environment);
  if (auto* error = std::get_if<std::string>(&ran)) return CommandResult::failure(*error);
  const ShellRun& run = std::get<ShellRun>(ran);
  const char* decision = run.timed_out ? "timed-out" : (run.exit_code == 0 ? "ran" : "ran-nonzero");
  // The code may be read here because a run that did not time out always has one.
  const std::string detail = run.timed_out ? "exit killed" : "exit " + std::to_string(*run.exit_code);
  if (auto error = insert_audit_row(db, "developer-mode", command, verdict.tier, decision, detail, armed.root))
    return CommandResult::failure(*error);
  return CommandResult::success(run_reply("ran", verdict, run));
}

// Saves `content` to `path` in the armed folder, with the same approval steps as run_command but
// no look at git or yarn settings.
CommandResult write_workspace_file(DevMode& dev, host::AppDb& db, const std::string& path, const std::string& content,
                                   bool confirmed, const std::optional<std::string>& folder,
                                   const std::optional<std::string>& asking_window) {
  auto locked = lock_dev_mode(dev);
  if (auto* error = std::get_if<std::string>(&locked)) return CommandResult::failure(*error);
  if (std::holds_alternative<DevModeUnavailable>(locked))
    return CommandResult::failure("Developer Mode is off, so files cannot be saved.");
  const auto& armed = std::get<ArmedWorkspace>(locked);
  // The folder is compared here, with the folder this save will be written into, not in the
  // page, where another window may switch the open folder between its check and the write.
  if (folder) {
    // canonical() resolves links, so another spelling of the same folder still matches. It fails
    // for a folder that no longer exists, and the save is refused. A caller that names no folder
    // skips the comparison.
    std::error_code ec;
    const fs::path meant = fs::canonical(fs::path(*folder), ec);
    if (ec || meant != armed.root)
      return CommandResult::failure("This file belongs to a project that is no longer open, so it was not saved.");
  }

  auto [tier, reason] = classify_file_write(armed.root.native(), path);
  const std::string command = "save " + path;
  const ApprovalRequest request{asking_window.value_or(""), ApprovalKind::Save, armed.root, path};
  if (asking_window && confirmed) confirmed = take_approval(request);
  const TierAction action = tier_switch(tier, confirmed, armed.policy.auto_apply);
  if (action != TierAction::Act) {
    if (auto error = insert_audit_row(db, "developer-mode", command, tier, action_decision(action), reason, armed.root))
      return CommandResult::failure(*error);
    if (asking_window && action == TierAction::NeedsApproval) offer_approval(request, command, tier);
    return CommandResult::success(write_reply(action_status(action), tier, reason, 0));
  }

  // Opened only once the save may go ahead, so a refused or prompted save creates and empties
  // nothing.
  auto opened = open_new_in_workspace(armed.root, path);
  if (auto* refusal = std::get_if<std::string>(&opened)) return CommandResult::failure(*refusal);
  const int fd = std::get<ConfinedFile>(opened).fd.get();
  std::optional<std::string> failure;
  // Emptying comes first because writing alone would leave an old tail: 100 bytes written over a
  // file of 300 would keep its last 200.
  if (::ftruncate(fd, 0) != 0) failure = std::strerror(errno);
  if (!failure) failure = write_all(fd, content);
  if (failure) return CommandResult::failure("Could not save: " + *failure);

  if (auto error = insert_audit_row(db, "developer-mode", command, tier, "saved",
                                    std::to_string(content.size()) + " bytes", armed.root))
    return CommandResult::failure(*error);
  return CommandResult::success(write_reply("saved", tier, reason, content.size()));
}

// Returns a file's text, cut after `limit` characters when it is too large. The whole file must be
// valid UTF-8, so a bad byte past the cut still fails the read.
CommandResult read_workspace_file(DevMode& dev, host::AppDb& db, const std::string& path, std::uint64_t limit) {
  auto open = open_workspace_root(dev);
  if (auto* error = std::get_if<std::string>(&open)) return CommandResult::failure(*error);
  const auto& root = std::get<std::optional<fs::path>>(open);
  if (!root) return CommandResult::failure("No workspace folder is open.");

  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  auto opened = open_in_workspace(*root, path, O_RDONLY | O_NONBLOCK);
  if (auto* refusal = std::get_if<std::string>(&opened)) return CommandResult::failure(*refusal);
  const int fd = std::get<ConfinedFile>(opened).fd.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return CommandResult::failure(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return CommandResult::failure(ticked(path) + " is a folder.");
  // Comes after the folder check and before the type check, so a folder is not recorded as read
  // while a FIFO or device is.
  audit_file_read(db, "read", path, *root);
  const std::string not_text = ticked(path) + " is not text, so there is nothing to show.";
  if (!S_ISREG(st.st_mode)) return CommandResult::failure(not_text);

  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const bool truncated = size > limit;
  // Every byte is checked; only the first `limit` characters are kept.
  Utf8Check check;
  std::string text;
  std::uint64_t characters = 0;
  bool keeping = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CommandResult::failure(std::strerror(errno));
    }
    if (n == 0) break;
    const std::string_view piece(buffer, static_cast<std::size_t>(n));
    // The checker carries its state from piece to piece, so a character split across two reads is
    // not mistaken for a bad one.
    check.feed(piece);
    if (check.failed()) return CommandResult::failure(not_text);
    // A file of at most `limit` bytes cannot hold more than `limit` characters, so its pieces are
    // added without counting.
    if (!truncated) {
      text.append(piece);
      continue;
    }
    for (std::size_t i = 0; keeping && i < piece.size(); ++i) {
      const bool starts_character = (static_cast<unsigned char>(piece[i]) & 0xC0) != 0x80;
      // Stops at the first byte of the character after the last one allowed, so none is cut in
      // half. With a limit of 3, "aéb€" keeps "aéb", four bytes, and stops at the start of "€".
      if (starts_character && characters == limit) {
        keeping = false;
        break;
      }
      if (starts_character) ++characters;
      text.push_back(piece[i]);
    }
  }
  // Asked only after the last piece, since a character left unfinished can be told only once the
  // text has ended.
  if (!check.valid()) return CommandResult::failure(not_text);

  ordered_json j;
  j["path"] = path;
  j["text"] = std::move(text);
  // The size of the whole file, not of the text returned.
  j["bytes"] = size;
  j["truncated"] = truncated;
  return CommandResult::success(std::move(j));
}

// The caller's window becomes the asking window, which ties the `confirmed` argument to an
// approval offered to that window. The limits are the defaults of RunLimits.
CommandResult run_command_command(host::App&, const commands::Args& args) {
  return run_command(*args.state<DevMode>("state"), *args.state<host::AppDb>("db"), args.text("command"),
                     args.flag("confirmed"), RunLimits{}, args.caller_window());
}

// The optional `root` argument is the folder the caller believes is open; it is compared with the
// armed one before anything is written.
CommandResult write_workspace_file_command(host::App&, const commands::Args& args) {
  return write_workspace_file(*args.state<DevMode>("state"), *args.state<host::AppDb>("db"), args.text("path"),
                              args.text("content"), args.flag("confirmed"), args.opt_text("root"),
                              args.caller_window());
}

CommandResult read_workspace_file_command(host::App&, const commands::Args& args) {
  return read_workspace_file(*args.state<DevMode>("state"), *args.state<host::AppDb>("db"), args.text("path"));
}

}  // namespace workspace
