#pragma once
// Child processes with piped standard streams, each in a session of its own: its own process
// group and no controlling terminal, default signal handling, and only its three standard
// streams (every other descriptor of this program is closed in the child). Ending a child
// ends its whole group.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

struct ChildOptions {
  std::vector<std::string> argv;        // the program first; looked up on PATH
  std::filesystem::path working_folder;  // empty: this process's own
  bool pipe_stdin = false;              // false: standard input reads the null device
  bool stderr_to_null = false;          // true: standard error goes to the null device, unpiped
  // NAME=value entries the child starts with; nothing: this process's own environment.
  std::optional<std::vector<std::string>> environment;
};

// Why writing to a child's standard input stopped short.
struct WriteFailure {
  bool timed_out = false;  // the deadline passed with bytes still unwritten
  std::string text;        // the system's text when not timed out
};

// A started child. The pipes are this side's ends; -1 when not piped. Destroying a Child
// closes its pipes and, when it was never reaped, kills its group and reaps it, so no child
// outlives its owner.
class Child {
 public:
  Child(pid_t pid, int in, int out, int err) : pid_(pid), stdin_(in), stdout_(out), stderr_(err) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_; }
  int stdout_fd() const { return stdout_; }
  int stderr_fd() const { return stderr_; }

  // Whether the child has ended, without reaping it: until it is reaped its process id, and so
  // its group id, cannot be taken by another process. The error is the system's text.
  std::variant<bool, std::string> has_exited();

  // SIGKILL to the child's whole group; errors (the group already gone) are ignored.
  void kill_group();

  // Waits for the child and reaps it: its exit code, or 128 + N after death by signal N.
  // The error is the system's text.
  std::variant<int, std::string> wait();

  // Writes all of `bytes` to standard input. A child that has closed it or ended gives an
  // error text ("Broken pipe"), never a SIGPIPE for this process.
  std::optional<std::string> write_stdin(std::string_view bytes);
  // The same, giving up at `deadline` when the child stops reading: this side's end of the
  // pipe is made non-blocking, so a full pipe never holds the caller past it.
  std::optional<WriteFailure> write_stdin_until(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
  void close_stdin();

  // Takes the pipe out of the Child, which then no longer closes it.
  int release_stdout();
  int release_stderr();

 private:
  pid_t pid_;
  int stdin_, stdout_, stderr_;
  bool reaped_ = false;
};

// This process's environment as NAME=value entries.
std::vector<std::string> current_environment();

// Starts a child; the error is the system's text.
std::variant<Child, std::string> start_child(const ChildOptions& options);

// Reads once from `fd` into `buffer`, waiting at most until `deadline` for something to read.
// Returns the byte count (0 at end of stream), or nothing when the deadline passed first or
// reading failed.
std::optional<std::size_t> read_until(int fd, char* buffer, std::size_t size,
                                      std::chrono::steady_clock::time_point deadline);

}  // namespace platform
