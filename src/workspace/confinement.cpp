/*
 * Turns a path given as text into an open descriptor under a root folder, or into a sentence that
 * says why not. A path first passes the lexical check, then has its links resolved and is compared
 * with the resolved root, and is last opened by its relative path from a descriptor of the root.
 * The resolve functions do the first two steps; the open functions take the root's descriptor
 * first and then run all of them. Results are variants whose string alternative is the refusal or
 * error text, so callers test for that before using the other value.
 */
#include "workspace/confinement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "net/streams.hpp"
#include "workspace/permission.hpp"

namespace workspace {

namespace {

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

constexpr const char* kRootUnreadable = "The workspace folder is no longer readable.";
constexpr const char* kLinkLeadsOut = " resolves outside the workspace folder \xE2\x80\x94 it is a link that leads out.";
constexpr const char* kFolderLinkLeadsOut =
    " resolves outside the workspace folder \xE2\x80\x94 its folder is a link that leads out.";

// fs::canonical needs every component to exist, so a missing name, a link loop and an unreadable
// folder on the way all come back as none.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// The part of `target` below `root`; both canonical and `target` within `root`.
fs::path below(const fs::path& root, const fs::path& target) {
  fs::path out;
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end() && t != target.end(); ++r, ++t) {
    // /work/ ends in an empty component with no partner in /work/a. Without the break that step
    // would also skip `a`.
    if (r->empty()) break;  // a root written with a final separator
  }
  for (; t != target.end(); ++t) out /= *t;
  return out;
}

// ELOOP is the kernel's answer to a link it may not follow, EXDEV its answer to a path that leaves
// the folder it must stay beneath.
bool link_met(int error) { return error == ELOOP || error == EXDEV; }

}  // namespace

std::string lossy_text(const fs::path& path) {
  std::string out;
  net::Utf8Decoder decoder;
  decoder.decode(path.native(), out);
  decoder.finish(out);
  return out;
}

bool path_is_within(const fs::path& root, const fs::path& candidate) {
  // Empty components are dropped, so /work/ and /work compare equal.
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      if (!part.empty()) out.push_back(part.native());
    }
    return out;
  };
  const auto root_parts = parts(root);
  const auto candidate_parts = parts(candidate);
  if (candidate_parts.size() < root_parts.size()) return false;
  // Whole components are compared, so /work/app2 is not within /work/app. A `..` counts as a plain
  // name here, so candidates must be resolved beforehand.
  for (std::size_t i = 0; i < root_parts.size(); ++i)
    if (root_parts[i] != candidate_parts[i]) return false;
  return true;
}

std::variant<fs::path, std::string> resolve_in_workspace(const fs::path& root, std::string_view path) {
  auto lexical = resolve_workspace_path(root.native(), path);
  if (!lexical) return ticked(path) + " is outside the workspace folder.";
  auto target = canonical_or_none(*lexical);
  if (!target) return ticked(path) + " does not exist in the workspace.";
  // The target has its links resolved, so the root needs the same treatment: with /home/proj
  // linking to /data/proj, the target starts with /data/proj.
  auto canonical_root = canonical_or_none(root);
  if (!canonical_root) return std::string(kRootUnreadable);
  if (!path_is_within(*canonical_root, *target)) return ticked(path) + kLinkLeadsOut;
  return *target;
}

std::variant<fs::path, std::string> resolve_new_in_workspace(const fs::path& root, std::string_view path) {
  auto lexical_text = resolve_workspace_path(root.native(), path);
  if (!lexical_text) return ticked(path) + " is outside the workspace folder.";
  const fs::path lexical(*lexical_text);
  if (!lexical.has_parent_path() || lexical.parent_path() == lexical) return ticked(path) + " has no folder to save into.";
  if (!lexical.has_filename()) return ticked(path) + " does not name a file.";
  // Only the folder is resolved, because the file itself may not exist yet.
  auto parent = canonical_or_none(lexical.parent_path());
  if (!parent) return "The folder for " + ticked(path) + " does not exist in the workspace.";
  auto canonical_root = canonical_or_none(root);
  if (!canonical_root) return std::string(kRootUnreadable);
  if (!path_is_within(*canonical_root, *parent)) return ticked(path) + kFolderLinkLeadsOut;
  return *parent / lexical.filename();
}

std::variant<platform::UniqueFd, std::string> open_root(const fs::path& root) {
  // O_PATH yields a descriptor that serves as a starting point for relative opens, without needing
  // read permission on the folder.
  auto fd = platform::open_without_links(root, O_PATH | O_DIRECTORY);
  if (std::holds_alternative<int>(fd)) return std::string(kRootUnreadable);
  return std::move(std::get<platform::UniqueFd>(fd));
}

std::variant<ConfinedFile, std::string> open_in_workspace(const fs::path& root, std::string_view path, int flags) {
  // The root first: one replaced by a link since it was opened is no longer the folder.
  auto root_fd = open_root(root);
  if (auto* refusal = std::get_if<std::string>(&root_fd)) return *refusal;
  auto resolved = resolve_in_workspace(root, path);
  if (auto* refusal = std::get_if<std::string>(&resolved)) return *refusal;
  fs::path target = std::get<fs::path>(resolved);
  // Compares with the root as given, not its resolved form, because below() strips exactly those
  // components.
  if (!path_is_within(root, target)) return ticked(path) + kLinkLeadsOut;
  fs::path relative = below(root, target);
  auto opened = platform::open_beneath(std::get<platform::UniqueFd>(root_fd).get(), relative, flags);
  if (auto* error = std::get_if<int>(&opened)) {
    if (link_met(*error)) return ticked(path) + kLinkLeadsOut;
    return std::string(std::strerror(*error));
  }
  return ConfinedFile{std::move(std::get<platform::UniqueFd>(opened)), std::move(target), std::move(relative)};
}

std::variant<ConfinedFile, std::string> open_new_in_workspace(const fs::path& root, std::string_view path) {
  auto root_fd = open_root(root);
  if (auto* refusal = std::get_if<std::string>(&root_fd)) return *refusal;
  auto resolved = resolve_new_in_workspace(root, path);
  if (auto* refusal = std::get_if<std::string>(&resolved)) return *refusal;
  fs::path target = std::get<fs::path>(resolved);
  if (!path_is_within(root, target.parent_path())) return ticked(path) + kFolderLinkLeadsOut;
  const int root_dir = std::get<platform::UniqueFd>(root_fd).get();
  fs::path relative = below(root, target);
  const std::string not_ordinary = ticked(path) + " is not an ordinary file, so it was not saved.";

  // The folder first, so that a link there is told apart from a link at the final name.
  auto folder = platform::open_beneath(root_dir, relative.parent_path(), O_PATH | O_DIRECTORY);
  if (auto* error = std::get_if<int>(&folder)) {
    if (link_met(*error)) return ticked(path) + kFolderLinkLeadsOut;
    return std::string(std::strerror(*error));
  }
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
  const int fd = ::openat(std::get<platform::UniqueFd>(folder).get(), relative.filename().c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    if (error == ELOOP || error == ENXIO || error == ENODEV || error == EISDIR || error == EOPNOTSUPP)
      return not_ordinary;
    return std::string(std::strerror(error));
  }
  platform::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::string(std::strerror(errno));
  // Checked on the descriptor, so the answer concerns the file actually opened. A FIFO that has a
  // reader opens without error and is caught here.
  if (!S_ISREG(st.st_mode)) return not_ordinary;
  // Writes block as usual from here on.
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return ConfinedFile{std::move(file), std::move(target), std::move(relative)};
}

}  // namespace workspace
