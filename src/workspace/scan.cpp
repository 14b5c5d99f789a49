/*
 * Cuts the text files below a folder into numbered, overlapping line excerpts and turns them into
 * JSON. The command handler finds the open folder and hands it to a walk that keeps folders still
 * to visit on a stack, filters entries by name, type and size, reads what remains and passes the
 * text to the splitter. Name checks come before any read, so a file turned away by name is not
 * opened. One scan object gathers the excerpts and counters; once the root is open, a folder or
 * file that cannot be read is skipped and the walk goes on.
 */
#include "workspace/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "workspace/confinement.hpp"
#include "workspace/devmode.hpp"
#include "workspace/file_text.hpp"
#include "workspace/key_content.hpp"
#include "workspace/permission.hpp"

namespace workspace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The root has depth 0. A folder at depth 12 is still listed; its subfolders are pushed at 13 and
// dropped when popped.
constexpr int kDeepestFolder = 12;
constexpr std::uint64_t kLargestFile = 400000;
constexpr std::size_t kNulWindow = 8000;
constexpr std::size_t kLongestLine = 2000;
constexpr std::size_t kExcerptLines = 50;
// A step shorter than the excerpt makes neighbours share 10 lines: a file of 100 lines gives 1-50,
// 41-90 and 81-100.
constexpr std::size_t kExcerptStep = 40;
constexpr std::size_t kExcerptCap = 4000;

// Asked for folders only, so a file such as .gitignore can still be excerpted. The match is exact
// and case-sensitive: "build" is skipped, "Build" is entered.
bool never_entered(std::string_view name) {
  if (name.starts_with(".")) return true;
  for (std::string_view skip : {"dist", "venv", "Pods", "build", "target", "vendor", "coverage", "__pycache__",
                                "DerivedData", "node_modules"})
    if (name == skip) return true;
  return false;
}

// Lowercases ASCII letters first, so "Cargo.lock" matches its lowercase entry and "App.MIN.js" is
// caught by ".min.".
bool generated_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view lock : {"go.sum", "yarn.lock", "cargo.lock", "poetry.lock", "gemfile.lock", "composer.lock",
                                "pnpm-lock.yaml", "package-lock.json"})
    if (lower == lock) return true;
  return lower.ends_with(".map") || lower.find(".min.") != std::string::npos;
}

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): "é" is two bytes and
// counts once.
std::size_t characters(std::string_view line) {
  std::size_t n = 0;
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool blank_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// The whole content of an ordinary file opened beneath `dir` without following a link, or
// nothing when it cannot be read.
std::optional<std::string> read_file(int dir, const char* name) {
  // The entry may have changed since it was listed: O_NOFOLLOW makes a link fail to open,
  // O_NONBLOCK keeps a FIFO from stalling the scan, and fstat then judges the very object that was
  // opened.
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  platform::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content;
  // The reported size is only a first guess. The loop reads until end of file, and the final
  // resize trims the unused tail.
  content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    // A full buffer must grow before the next read, because a read of zero bytes returns 0 and
    // would pass for end of file.
    if (have == content.size()) content.resize(content.size() + 4096);
    const ssize_t n = ::read(fd, content.data() + have, content.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  content.resize(have);
  return content;
}

enum class FileOutcome { Chunks, Binary, Generated, Empty };

// Splits a file's text into excerpts, appended to `out`.
FileOutcome excerpts_of(const std::string& rel, std::string_view text, std::vector<CodeChunk>& out) {
  if (text.substr(0, kNulWindow).find('\0') != std::string_view::npos) return FileOutcome::Binary;
  Utf8Check check;
  check.feed(text);
  if (!check.valid()) return FileOutcome::Binary;

  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Only a \r that stands before a \n is dropped. A closing newline adds no empty line: "a\nb\n"
    // gives two lines.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // Bytes are compared first because a line never has more characters than bytes, so most lines
    // skip the count. Nothing has been appended to `out` yet, so a file given up here leaves no
    // partial excerpts.
    if (line.size() > kLongestLine && characters(line) > kLongestLine) return FileOutcome::Generated;
    lines.push_back(line);
    at = last ? text.size() : end + 1;
  }
  const std::size_t before = out.size();
  for (std::size_t start = 0; start < lines.size(); start += kExcerptStep) {
    const std::size_t end = std::min(start + kExcerptLines, lines.size());
    std::string excerpt;
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) excerpt += '\n';
      excerpt.append(lines[i]);
    }
    // Blank excerpts are dropped without shifting the others' numbers. Line numbers are 1-based
    // and inclusive: start 40 with end 90 is stored as 41 to 90.
    if (!blank_text(excerpt))
      out.push_back({rel, static_cast<std::uint32_t>(start + 1), static_cast<std::uint32_t>(end), std::move(excerpt)});
    // Without this stop, a file of 45 lines would give 1-45 and then 41-45, which the first
    // already holds.
    if (end == lines.size()) break;
  }
  return out.size() > before ? FileOutcome::Chunks : FileOutcome::Empty;
}

// A folder waiting to be walked. `relative` keeps the name's own bytes for opening it, while
// `text` is built from lossy names and serves for reports and the credential check.
struct Pending {
  fs::path relative;  // below the root
  std::string text;   // relative path as text, "" at the top
  int depth;
};

}  // namespace

ordered_json to_json(const CodebaseScan& scan) {
  ordered_json chunks = ordered_json::array();
  for (const auto& chunk : scan.chunks) {
    ordered_json j;
    j["path"] = chunk.path;
    j["startLine"] = chunk.startLine;
    j["endLine"] = chunk.endLine;
    j["text"] = chunk.text;
    chunks.push_back(std::move(j));
  }
  ordered_json report;
  report["files"] = scan.report.files;
  report["chunks"] = scan.report.chunks;
  report["skippedSecret"] = scan.report.skippedSecret;
  report["skippedLarge"] = scan.report.skippedLarge;
  report["skippedBinary"] = scan.report.skippedBinary;
  report["skippedGenerated"] = scan.report.skippedGenerated;
  report["truncated"] = scan.report.truncated;
  ordered_json j;
  j["chunks"] = std::move(chunks);
  j["report"] = std::move(report);
  return j;
}

// Returns text only when the root cannot be opened. Folders are taken from the end of the stack,
// so the one found last is walked first.
std::variant<CodebaseScan, std::string> scan_codebase(const fs::path& root) {
  auto opened_root = open_root(root);
  if (auto* refusal = std::get_if<std::string>(&opened_root)) return *refusal;
  const int root_fd = std::get<platform::UniqueFd>(opened_root).get();

  CodebaseScan scan;
  auto& report = scan.report;
  std::vector<Pending> stack{{fs::path(), "", 0}};
  std::vector<CodeChunk> file_chunks;
  while (!stack.empty() && scan.chunks.size() < kExcerptCap) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    if (folder.depth > kDeepestFolder) continue;
    // Each folder is opened from the root with no link allowed on the way, so a folder
    // swapped for a link while the walk runs is passed over rather than followed.
    auto opened = platform::open_beneath(root_fd, folder.relative, O_RDONLY | O_DIRECTORY);
    if (!std::holds_alternative<platform::UniqueFd>(opened)) continue;
    DIR* dir = ::fdopendir(std::get<platform::UniqueFd>(opened).release());
    if (dir == nullptr) continue;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
      if (scan.chunks.size() >= kExcerptCap) {
        report.truncated = true;
        break;
      }
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = item->d_type;
      // Some file systems leave the type out of the listing, so it is looked up without following
      // links. Anything that is not a folder, file or link is recorded as DT_FIFO, which the
      // checks below pass over.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      if (type == DT_LNK) continue;
      const std::string name_text = lossy_text(fs::path(std::string(name)));
      const std::string rel = folder.text.empty() ? name_text : folder.text + "/" + name_text;
      if (type == DT_DIR) {
        if (!never_entered(name)) stack.push_back({folder.relative / std::string(name), rel, folder.depth + 1});
        continue;
      }
      // Sockets, FIFOs and devices are not files to read (opening a FIFO would block).
      if (type != DT_REG) continue;
      // Judged on the path below the root, not just the name, and before the generated check, so a
      // file matching both counts as secret only.
      if (is_credential_path(rel)) {
        ++report.skippedSecret;
        continue;
      }
      if (generated_name(name_text)) {
        ++report.skippedGenerated;
        continue;
      }
      // The size is checked before reading, so a large file is never loaded. Exactly 400000 bytes
      // still passes.
      struct stat st {};
      if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (static_cast<std::uint64_t>(st.st_size) > kLargestFile) {
        ++report.skippedLarge;
        continue;
      }
      auto content = read_file(dir_fd, item->d_name);
      if (!content) continue;
      // A key is a secret whatever its file is called: it is never excerpted.
      if (holds_private_key(*content)) {
        ++report.skippedSecret;
        continue;
      }
      // The buffer is reused between files and excerpts_of appends to it, so it has to be emptied
      // each time.
      file_chunks.clear();
      switch (excerpts_of(rel, *content, file_chunks)) {
        case FileOutcome::Binary:
          ++report.skippedBinary;
          break;
        case FileOutcome::Generated:
          ++report.skippedGenerated;
          break;
        case FileOutcome::Empty:
          break;
        case FileOutcome::Chunks: {
          // At least 1, since the top of the loop stops at the cap. With 3990 excerpts held, a
          // file giving 25 keeps its first 10 and marks the scan truncated.
          const std::size_t room = kExcerptCap - scan.chunks.size();
          if (file_chunks.size() > room) {
            file_chunks.resize(room);
            report.truncated = true;
          }
          std::move(file_chunks.begin(), file_chunks.end(), std::back_inserter(scan.chunks));
          // Counts files that gave at least one excerpt; blank files appear in no counter.
          ++report.files;
          break;
        }
      }
    }
    ::closedir(dir);
  }
  report.chunks = scan.chunks.size();
  return scan;
}

// No open folder and a refused root both come back as failures with a message, never as an empty
// scan.
host::CommandResult scan_codebase_command(host::App&, const commands::Args& args) {
  auto open = open_workspace_root(*args.state<DevMode>("dev"));
  if (auto* error = std::get_if<std::string>(&open)) return host::CommandResult::failure(*error);
  const auto& root = std::get<std::optional<fs::path>>(open);
  if (!root) return host::CommandResult::failure("Open a project first.");
  auto scan = scan_codebase(*root);
  if (auto* error = std::get_if<std::string>(&scan)) return host::CommandResult::failure(*error);
  return host::CommandResult::success(to_json(std::get<CodebaseScan>(scan)));
}

}  // namespace workspace
