/*
 * Turns directory contents and rows of the workspace_recents table into JSON replies, with
 * failures carried back as text. Listing inside the open workspace works on descriptors obtained
 * from the confinement helpers, while browsing takes a path from anywhere on the machine and uses
 * plain std::filesystem calls. Opening a folder adds or refreshes its row, and two commands read
 * and delete those rows; each of the three holds the database lock until its statement has
 * finished. Names and paths pass through lossy_text before they reach the reply or the table.
 */
#include "workspace/workspace_picker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records.hpp"
#include "workspace/audit.hpp"
#include "workspace/command_line.hpp"
#include "workspace/confinement.hpp"
#include "workspace/devmode.hpp"

namespace workspace {

namespace fs = std::filesystem;
using host::CommandResult;
using nlohmann::ordered_json;

namespace {

// One row of a listing. The path is relative to the workspace root, folders report size 0, and
// skipped is a mark for the receiver: such an entry is still listed.
struct WorkspaceEntry {
  std::string name;
  std::string path;
  bool isDir = false;
  std::uint64_t size = 0;
  bool skipped = false;
};

// The match is exact and case-sensitive, so "build" matches while "Build" and "build2" do not.
bool skipped_folder_name(std::string_view name) {
  for (std::string_view skip : {".git", "dist", "build", ".next", "target", "__pycache__", "node_modules"})
    if (name == skip) return true;
  return false;
}

struct FolderCrumb {
  std::string name;
  std::string path;
};

ordered_json crumb_json(const FolderCrumb& crumb) { return ordered_json{{"name", crumb.name}, {"path", crumb.path}}; }

ordered_json crumbs_json(const std::vector<FolderCrumb>& crumbs) {
  ordered_json list = ordered_json::array();
  for (const auto& crumb : crumbs) list.push_back(crumb_json(crumb));
  return list;
}

// Follows symbolic links, and an error such as a missing path or a denied lookup counts as "not a
// folder" instead of throwing.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Every entry of an open folder; an entry that cannot be read ends the listing with the
// system's text.
std::variant<std::vector<WorkspaceEntry>, std::string> read_entries(int dir_fd, const std::string& prefix) {
  // Opening "." again gives a readable descriptor of its own. The caller's may be O_PATH, which
  // cannot be read from, and fdopendir takes over the one it is given, so the caller's stays open
  // and usable.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::string(std::strerror(error));
  }
  std::vector<WorkspaceEntry> entries;
  std::optional<std::string> failure;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) {
      if (errno != 0) failure = std::strerror(errno);
      break;
    }
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are described as themselves: a link to a folder gets isDir false and the link's own
    // size.
    if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failure = std::strerror(errno);
      break;
    }
    WorkspaceEntry entry;
    entry.name = lossy_text(fs::path(std::string(name)));
    // With prefix "src" the entry "a.cpp" becomes "src/a.cpp"; at the root, where the prefix is
    // empty, it stays "a.cpp" with no leading slash.
    entry.path = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    entry.isDir = S_ISDIR(st.st_mode);
    entry.size = entry.isDir ? 0 : static_cast<std::uint64_t>(st.st_size);
    entry.skipped = entry.isDir && skipped_folder_name(name);
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // Entries gathered before the failure are dropped, so a partial listing is never passed off as a
  // whole one.
  if (failure) return *failure;
  return entries;
}

}  // namespace

// The root text is the key: a first opening inserts a row with a count of 1, and a later one
// updates that row through the conflict clause, which needs root to be unique in the table.
std::optional<std::string> record_recent_workspace(host::AppDb& db, const fs::path& folder) {
  const std::string root = lossy_text(folder);
  // "/" has no last component, so the whole path serves as its name.
  const std::string name = folder.has_filename() ? lossy_text(folder.filename()) : root;
  auto held = db.db.lock();
  if (!held) return std::string(host::kPoisonedLock);
  auto prepared = host::Statement::prepare(
      **held,
      "INSERT INTO workspace_recents (root, name, first_opened, last_opened, open_count)\n"
      "VALUES (?1, ?2, ?3, ?3, 1)\n"
      "ON CONFLICT(root) DO UPDATE SET last_opened = ?3, open_count = open_count + 1, name = ?2");
  if (auto* error = std::get_if<std::string>(&prepared)) return *error;
  auto& statement = std::get<host::Statement>(prepared);
  // The one time bound to ?3 fills both first_opened and last_opened on insert; on a conflict
  // first_opened keeps its old value.
  statement.bind_text(1, root).bind_text(2, name).bind_int64(3, audit_now_ms());
  return statement.run();
}

CommandResult list_recent_projects_command(host::App&, const commands::Args& args) {
  auto held = args.state<host::AppDb>("db")->db.lock();
  if (!held) return CommandResult::failure(host::kPoisonedLock);
  auto prepared = host::Statement::prepare(**held,
                                           "SELECT root, name, last_opened, open_count FROM workspace_recents\n"
                                           "ORDER BY last_opened DESC");
  if (auto* error = std::get_if<std::string>(&prepared)) return CommandResult::failure(*error);
  auto& statement = std::get<host::Statement>(prepared);
  ordered_json list = ordered_json::array();
  for (;;) {
    auto step = statement.step();
    if (auto* error = std::get_if<std::string>(&step)) return CommandResult::failure(*error);
    if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) break;
    const std::string root = statement.column_text(0);
    ordered_json item;
    item["root"] = root;
    item["name"] = statement.column_text(1);
    item["lastOpened"] = statement.column_int64(2);
    item["openCount"] = statement.column_int64(3);
    // Checked on disk at each call, not stored, so a project whose folder is gone stays in the
    // list with exists false.
    item["exists"] = is_folder(root);
    list.push_back(std::move(item));
  }
  return CommandResult::success(std::move(list));
}

// The root must equal the stored text exactly. Deleting a root that has no row is not an error to
// SQLite, so it succeeds too.
CommandResult forget_recent_project_command(host::App&, const commands::Args& args) {
  auto held = args.state<host::AppDb>("db")->db.lock();
  if (!held) return CommandResult::failure(host::kPoisonedLock);
  auto prepared = host::Statement::prepare(**held, "DELETE FROM workspace_recents WHERE root = ?1");
  if (auto* error = std::get_if<std::string>(&prepared)) return CommandResult::failure(*error);
  auto& statement = std::get<host::Statement>(prepared);
  statement.bind_text(1, args.text("root"));
  if (auto error = statement.run()) return CommandResult::failure(*error);
  return CommandResult::success();
}

// A missing or empty path means the workspace root itself, whose entries get no prefix.
CommandResult list_workspace_dir_command(host::App&, const commands::Args& args) {
  auto open = open_workspace_root(*args.state<DevMode>("state"));
  if (auto* error = std::get_if<std::string>(&open)) return CommandResult::failure(*error);
  const auto& root = std::get<std::optional<fs::path>>(open);
  if (!root) return CommandResult::failure("No workspace folder is open.");
  const std::string path = args.opt_text("path").value_or("");

  platform::UniqueFd target;
  std::string prefix;
  if (!path.empty()) {
    // O_PATH first: the listing is recorded before the folder is read.
    auto opened = open_in_workspace(*root, path, O_PATH);
    if (auto* refusal = std::get_if<std::string>(&opened)) return CommandResult::failure(*refusal);
    auto& file = std::get<ConfinedFile>(opened);
    target = std::move(file.fd);
    prefix = lossy_text(file.relative);
  } else {
    auto opened = open_root(*root);
    if (auto* refusal = std::get_if<std::string>(&opened)) return CommandResult::failure(*refusal);
    target = std::move(std::get<platform::UniqueFd>(opened));
  }
  // Reached once the target has been opened, so a refused path returns before anything is recorded
  // here.
  audit_file_read(*args.state<host::AppDb>("db"), "list", path, *root);

  auto entries = read_entries(target.get(), prefix);
  if (auto* error = std::get_if<std::string>(&entries)) return CommandResult::failure(*error);
  auto& list = std::get<std::vector<WorkspaceEntry>>(entries);
  commands::sort_folders_first_by_name(list, &WorkspaceEntry::isDir, &WorkspaceEntry::name);
  ordered_json reply = ordered_json::array();
  for (const auto& entry : list) {
    reply.push_back(ordered_json{{"name", entry.name},
                                 {"path", entry.path},
                                 {"isDir", entry.isDir},
                                 {"size", entry.size},
                                 {"skipped", entry.skipped}});
  }
  return CommandResult::success(std::move(reply));
}

// Not tied to the open workspace, since it serves to pick one. Blank text asks for the starting
// points, other text for that folder's subfolders.
CommandResult browse_folders_command(host::App&, const commands::Args& args) {
  const std::string sent = args.opt_text("path").value_or("");
  const std::string text(trim_white_space(sent));
  ordered_json reply;
  if (text.empty()) {
    std::vector<FolderCrumb> folders;
    const char* home = std::getenv("HOME");
    // Home is offered when HOME names an existing folder; "/" is added regardless, so the list is
    // never empty.
    if (home != nullptr && *home != '\0' && is_folder(home)) folders.push_back({"Home", lossy_text(home)});
    folders.push_back({"/", "/"});
    reply["path"] = "";
    reply["parent"] = nullptr;
    reply["crumbs"] = ordered_json::array();
    reply["folders"] = crumbs_json(folders);
    return CommandResult::success(std::move(reply));
  }
  const fs::path folder(text);
  if (!is_folder(folder)) return CommandResult::failure("`" + sent + "` is not a folder that exists.");

  std::vector<FolderCrumb> folders;
  std::error_code ec;
  // The error_code forms end the loop instead of throwing, so a folder that cannot be read gives
  // an empty list, not a failure.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    // Looks at the entry without following it, which leaves out links to folders.
    const auto status = it->symlink_status(kind_error);
    if (kind_error || !fs::is_directory(status)) continue;
    const std::string name = lossy_text(it->path().filename());
    if (name.starts_with("$") || name.starts_with(".")) continue;
    folders.push_back({name, lossy_text(folder / it->path().filename())});
  }
  commands::sort_by_name(folders, &FolderCrumb::name);

  std::vector<FolderCrumb> crumbs;
  // "/srv/data" splits into "/", "srv" and "data", giving crumbs that lead to "/", "/srv" and
  // "/srv/data". A trailing slash yields an empty last part, which gets no crumb.
  fs::path growing;
  for (const auto& part : folder) {
    growing /= part;
    if (!part.empty()) crumbs.push_back({lossy_text(part), lossy_text(growing)});
  }
  const fs::path parent = folder.parent_path();
  reply["path"] = text;
  // Null marks the top: the parent of "/" is "/" itself, and a single relative name has an empty
  // parent.
  reply["parent"] = parent.empty() || parent == folder ? ordered_json(nullptr) : ordered_json(lossy_text(parent));
  reply["crumbs"] = crumbs_json(crumbs);
  reply["folders"] = crumbs_json(folders);
  return CommandResult::success(std::move(reply));
}

}  // namespace workspace
