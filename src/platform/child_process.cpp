/*
 * Starts programs with posix_spawnp, feeds and reads them through pipes, and makes sure they are
 * reaped. start_child makes the pipes, describes the child's side as spawn actions and hands this
 * side's ends to a Child. From then on the Child owns the process id and the pipe ends, and its
 * reaped flag decides whether the id may still be signalled. Output is read with read_until on the
 * Child's descriptors or on released ones, while writing and waiting go through the Child itself.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

extern char** environ;

namespace platform {

namespace {

std::string system_text(int error) { return std::strerror(error); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Turns a wait status into one number: a child ended by SIGKILL, signal 9, gives 128 + 9 = 137. A
// status that is neither an exit nor a death by signal gives -1.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The file actions and attributes of one spawn, released whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

// The source is left with no process, no pipes and reaped set, so its destructor closes and kills
// nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

Child::~Child() {
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
  // The kill has to come before the wait, which has no time limit and would otherwise last as long
  // as the child chose to run.
  if (pid_ > 0 && !reaped_) {
    kill_group();
    (void)wait();
  }
}

std::variant<bool, std::string> Child::has_exited() {
  if (reaped_) return true;
  siginfo_t info{};
  for (;;) {
    // WNOWAIT leaves the child waitable for wait(). With WNOHANG the call also succeeds while the
    // child is still running; si_pid then stays 0, which is how the two cases are told apart.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno != EINTR) return system_text(errno);
  }
}

void Child::kill_group() {
  // Before the child is reaped its id cannot be reused, so the group is still its own.
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

std::variant<int, std::string> Child::wait() {
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) == pid_) {
      // From here on has_exited answers true without a system call and kill_group does nothing,
      // since the system may give the id to another process.
      reaped_ = true;
      return exit_code_of(status);
    }
    if (errno != EINTR) return system_text(errno);
  }
}

std::optional<std::string> Child::write_stdin(std::string_view bytes) {
  // With the latest possible time as deadline the time left never runs out, so this returns only
  // when all is written or a write fails.
  auto failure = write_stdin_until(bytes, std::chrono::steady_clock::time_point::max());
  if (!failure) return std::nullopt;
  return failure->text;
}

std::optional<WriteFailure> Child::write_stdin_until(std::string_view bytes,
                                                     std::chrono::steady_clock::time_point deadline) {
  if (stdin_ < 0) return WriteFailure{false, system_text(EBADF)};
  const int flags = ::fcntl(stdin_, F_GETFL);
  // The flag stays set on this end after the call, so later writes find it already there.
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(stdin_, F_SETFL, flags | O_NONBLOCK);
  // SIGPIPE is blocked for this thread while writing; one raised by a write is taken back
  // out of the pending set before the mask is restored, so it is never delivered.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  std::optional<WriteFailure> failure;
  while (!bytes.empty()) {
    const ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
    if (n >= 0) {
      // A pipe may take only part: if 60 of 100 bytes are accepted, the next round offers the
      // remaining 40.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as expired.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        failure = WriteFailure{true, {}};
        break;
      }
      // The result of the poll is not needed: the next write either makes progress or gives EAGAIN
      // again, and then the deadline is checked anew. The 60-second cap keeps the value within an
      // int.
      pollfd p{stdin_, POLLOUT, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      continue;
    }
    failure = WriteFailure{false, system_text(errno)};
    if (errno == EPIPE) {
      const timespec none{0, 0};
      // The zero timeout makes this return at once when no SIGPIPE is pending.
      while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
      }
    }
    break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return failure;
}

void Child::close_stdin() { close_fd(stdin_); }

// The caller must close the returned descriptor; a second call returns -1.
int Child::release_stdout() { return std::exchange(stdout_, -1); }
int Child::release_stderr() { return std::exchange(stderr_, -1); }

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::variant<Child, std::string> start_child(const ChildOptions& options) {
  if (options.argv.empty()) return system_text(EINVAL);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // Works after a failure at any of the three pipes, because ends not yet opened are still -1 and
  // close_fd skips them.
  auto close_all = [&] {
    for (int* pair : {in, out, err}) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  };
  // Close-on-exec on every end: dup2 in the child clears it on the three it keeps.
  if ((options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    // Saved first, since closing the pipes may change errno.
    const int error = errno;
    close_all();
    return system_text(error);
  }

  SpawnSetup setup;
  // The child carries out these actions in the order they are added. The dup2 steps need the pipe
  // ends still open, so the closing of everything from 3 upwards is added after them.
  if (options.pipe_stdin) {
    posix_spawn_file_actions_adddup2(&setup.actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
  if (options.stderr_to_null) {
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&setup.actions, err[1], 2);
  }
  // Descriptors the libraries of this program opened without close-on-exec stay behind too.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!options.working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_folder.c_str());

  // Blocked and ignored signals would otherwise be inherited through exec; the child starts with
  // nothing blocked and each signal at its default.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // These pointers borrow the strings in options, which stay alive until the spawn call has
  // returned.
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (options.environment) {
    for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(),
                                options.environment ? envp.data() : environ);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    close_all();
    return system_text(rc);
  }
  // The child has its own copies of these ends. If this process kept the write ends of the output
  // pipes, reading them would never reach end of stream.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  // The error pipe is made in either case; closing its read end here also sets it to -1, which the
  // Child then reports as not piped.
  if (options.stderr_to_null) close_fd(err[0]);
  return Child(pid, in[1], out[0], err[0]);
}

std::optional<std::size_t> read_until(int fd, char* buffer, std::size_t size,
                                      std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked before polling, so once the deadline has passed nothing is returned even if bytes
    // are waiting.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // The time left was rounded down, so one is added: 1.5 ms counts as 1 and polls for up to 2,
    // rather than waking early and going round again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    // poll also reports a hang-up, so the read is made without looking at revents: a pipe whose
    // writers are gone gives 0 here.
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR && errno != EAGAIN) return std::nullopt;
  }
}

}  // namespace platform
