/*
 * Keeps study documents as files below one chosen folder, while the database holds that folder's
 * path and the earlier versions. A function that takes a document path loads the root, checks the
 * extension and confines the path before it touches the file. Reading and saving both record the
 * file's state in a process-wide map, and the next save compares the file with that record to
 * decide whether outside content must first be kept as a version. Versions and records are both
 * found by the path, so a rename carries them to the new path and a delete drops them. The command
 * functions at the end unpack arguments, call these functions and turn their outcomes into
 * replies.
 */
#include "library/study.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "host/visuals.hpp"
#include "library/study_fs.hpp"
#include "library/web_text.hpp"
#include "workspace/confinement.hpp"
#include "workspace/permission.hpp"

namespace library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = study_fs::kDocumentExtension;
constexpr const char* kProbeName = ".tessellon-write-test";
constexpr const char* kUnreadable = "That document could not be read.";
constexpr const char* kVersionGone = "That version is no longer here.";
constexpr const char* kReadOnly = "Could not save: the document is read-only.";

// Malformed bytes arrive from for_each_char as a negative code, and one of them makes the whole
// text invalid. Empty text is valid.
bool is_utf8(std::string_view text) {
  bool valid = true;
  for_each_char(text, [&](std::int32_t c, std::string_view) { valid = valid && c >= 0; });
  return valid;
}

bool names_document(std::string_view path) { return path.ends_with(kExtension); }

// Strips repeated extensions, so "Essay.tesdoc.tesdoc" becomes "Essay".
std::string_view without_extensions(std::string_view name) {
  while (name.ends_with(kExtension)) name.remove_suffix(kExtension.size());
  return name;
}

// The name a listing may offer: a path text that resolves back to this very entry.
bool name_round_trips(const std::string& name, bool at_top) {
  // A backslash counts as a separator when rename_study_file splits a path, so a file with one in
  // its name could not be addressed by its listed path. The tilde matters only as the first
  // character of the whole path, hence at_top.
  if (!is_utf8(name) || name.find('\\') != std::string::npos) return false;
  return !(at_top && name.starts_with('~'));
}

// The root opened with no link on the way, and a target's place below it.
struct Target {
  // Later steps work relative to this open descriptor, so replacing the folder's path with a link
  // in the meantime does not redirect them.
  platform::UniqueFd folder;
  std::string name;
};

// Creates the missing folders of `path` below the root, then confines it as a new file and
// opens its folder. The error is the refusal, the system's text of a folder that could not
// be made, or "Could not save: {}".
std::variant<Target, std::string> prepare_target(const fs::path& root, std::string_view path) {
  auto root_fd = workspace::open_root(root);
  if (auto* refusal = std::get_if<std::string>(&root_fd)) return *refusal;
  const int root_dir = std::get<platform::UniqueFd>(root_fd).get();
  // This first pass only serves to create folders; when it yields no path, the confinement below
  // gives the refusal.
  if (auto lexical = workspace::resolve_workspace_path(root.native(), path)) {
    const fs::path folder = fs::path(*lexical).parent_path().lexically_relative(root);
    // With root /home/docs, "a/b/x.tesdoc" gives the folder "a/b", which is created. A path ending
    // up in /home/other would give "../other" and creates nothing, so no folder is made outside
    // the root.
    if (!folder.empty() && *folder.begin() != "..") {
      if (auto error = study_fs::make_missing_folders(root_dir, folder)) return *error;
    }
  }
  auto resolved = workspace::resolve_new_in_workspace(root, path);
  if (auto* refusal = std::get_if<std::string>(&resolved)) return *refusal;
  const fs::path& target = std::get<fs::path>(resolved);
  // Opened relative to the root's descriptor rather than by its full path, so the root checked
  // above is the one that is used.
  auto folder = study_fs::open_folder(root_dir, target.parent_path().lexically_relative(root));
  if (auto* error = std::get_if<int>(&folder)) return "Could not save: " + std::string(std::strerror(*error));
  return Target{std::move(std::get<platform::UniqueFd>(folder)), target.filename().string()};
}

// Carries a document's history to its new id, which is its path. Errors are dropped because the
// file has already been renamed when this runs.
void move_versions(host::AppDb& db, std::string_view from, std::string_view to) {
  (void)with_db(db, [&](host::Database& conn) {
    return run_statement(conn, "UPDATE study_versions SET document_id = ?1 WHERE document_id = ?2",
                         [&](host::Statement& st) { st.bind_text(1, to).bind_text(2, from); });
  });
}

// Keeps the previous text of a document as a version and prunes to the newest ones; any
// failure only skips the snapshot.
void take_snapshot(host::AppDb& db, std::string_view document_id, const std::string& previous, std::int64_t at) {
  // The count comes from the old text itself. Text that is not a JSON object counts as 0 words and
  // is still kept.
  const auto words = read_word_counts(previous).first;
  (void)with_db(db, [&](host::Database& conn) -> std::optional<std::string> {
    // A failed insert returns here, before the pruning, so old versions are not deleted when no
    // new one was added.
    if (auto e = run_statement(conn, "INSERT INTO study_versions (document_id, body_json, words, at) VALUES (?1, ?2, ?3, ?4)",
                               [&](host::Statement& st) {
                                 st.bind_text(1, document_id).bind_text(2, previous).bind_int64(3, words).bind_int64(4, at);
                               }))
      return e;
    // Versions with the same time are ranked by id, the higher one counting as newer. With 300
    // kept, storing the 301st removes the oldest of that document and leaves other documents'
    // versions alone.
    return run_statement(conn,
                         "DELETE FROM study_versions WHERE document_id = ?1 AND id NOT IN "
                         "(SELECT id FROM study_versions WHERE document_id = ?1 ORDER BY at DESC, id DESC LIMIT ?2)",
                         [&](host::Statement& st) { st.bind_text(1, document_id).bind_int64(2, kKeptVersions); });
  });
}

// The converter for replies whose value needs no reshaping, such as a path, a text or a count.
auto same = [](const auto& value) { return nlohmann::ordered_json(value); };

// ---- what this program last read or wrote of each document ----
//
// A document changed on disk by another program (a word processor, a sync tool) since this
// program last read or wrote it must not be written over unseen: its content is kept as a
// version first. The file's identity, size and time tell at a glance that nothing changed;
// when they differ (a copy rewritten with the same bytes, a touch) the content decides.

struct Seen {
  // Device and inode together identify the file, so a program that saves by swapping in a new file
  // is noticed even if size and time match.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  // Only a hash is kept, so the map does not hold whole documents in memory. It is compared only
  // with hashes made in the same process, which is as far as std::hash promises equal results.
  std::size_t content_hash = 0;

  // The stat result and the content must describe the same state of the file: same_content later
  // compares a text's length with the size taken from the stat.
  static Seen of(const struct stat& st, std::string_view content) {
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            std::hash<std::string_view>{}(content)};
  }
  // The cheap test, which needs no reading. The time is compared in nanoseconds, so 1.5 seconds is
  // 1'500'000'000 and two saves within one second can still be told apart.
  bool same_file_state(const struct stat& st) const {
    return device == st.st_dev && inode == st.st_ino && size == st.st_size &&
           modified_ns == static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  // The size is compared first, so text of another length is never hashed.
  bool same_content(std::string_view content) const {
    return static_cast<off_t>(content.size()) == size && std::hash<std::string_view>{}(content) == content_hash;
  }
};

// Guards the map below. The three helpers that use the map take the lock themselves and do no file
// work while holding it.
std::mutex seen_mu;
// The map starts empty in each run, so a document not yet read or saved in this run has no record
// to compare with.
std::map<std::string, Seen>& seen_documents() {
  static std::map<std::string, Seen> seen;
  return seen;
}

// A zero byte cannot occur in a file path, so it keeps the two parts apart: without it, root "/a"
// with "bc" and root "/ab" with "c" would share a key. The root is included so that equal paths
// below different roots stay separate.
std::string seen_key(const fs::path& root, std::string_view path) { return root.native() + '\0' + std::string(path); }

void remember_seen(const fs::path& root, std::string_view path, const Seen& seen) {
  std::lock_guard lock(seen_mu);
  seen_documents()[seen_key(root, path)] = seen;
}

// Returns a copy, so the caller can compare it with the file after the lock is released.
std::optional<Seen> recall_seen(const fs::path& root, std::string_view path) {
  std::lock_guard lock(seen_mu);
  auto& seen = seen_documents();
  auto it = seen.find(seen_key(root, path));
  if (it == seen.end()) return std::nullopt;
  return it->second;
}

// Moves a record to a new path, or just drops it when `to` is empty. A document without a record
// is left as it is.
void move_seen(const fs::path& root, std::string_view from, std::optional<std::string_view> to) {
  std::lock_guard lock(seen_mu);
  auto& seen = seen_documents();
  auto it = seen.find(seen_key(root, from));
  if (it == seen.end()) return;
  // Copied before the erase, which invalidates the iterator. A record already standing under the
  // new path is overwritten.
  const Seen kept = it->second;
  seen.erase(it);
  if (to) seen[seen_key(root, *to)] = kept;
}

}  // namespace

// An ordered_json keeps its keys in the order they are assigned here.
nlohmann::ordered_json to_json(const StudyFileInfo& info) {
  nlohmann::ordered_json out;
  out["path"] = info.path;
  out["name"] = info.name;
  out["words"] = info.words;
  out["draftedWords"] = info.draftedWords;
  out["updatedAt"] = info.updatedAt;
  out["bytes"] = info.bytes;
  return out;
}

nlohmann::ordered_json to_json(const StudyVersionInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["at"] = info.at;
  out["words"] = info.words;
  return out;
}

std::optional<fs::path> load_study_root(host::AppDb& db) {
  auto stored = with_db(db, [&](host::Database& conn) -> Outcome<std::string> {
    auto prepared = host::Statement::prepare(conn, "SELECT value FROM meta WHERE key = 'studyRoot'");
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    auto step = st.step();
    if (auto* e = std::get_if<std::string>(&step)) return Failure{*e};
    if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) return Failure{""};
    return st.column_text(0);
  });
  auto* text = std::get_if<std::string>(&stored);
  // A database error, a missing row and an empty value all end here as "no root chosen".
  if (!text || text->empty()) return std::nullopt;
  std::error_code ec;
  // Checked on each call, since the folder can vanish while the program runs. The stored value is
  // not cleared, so the root works again once the folder is back.
  if (!fs::is_directory(*text, ec)) return std::nullopt;
  return fs::path(*text);
}

// Turns a title into a single path component. "Notes: a/b?" becomes "Notes a b.tesdoc", because
// each forbidden character turns into a space and runs of spaces are then collapsed.
std::string study_file_name(std::string_view title) {
  std::string replaced;
  replaced.reserve(title.size());
  for_each_char(title, [&](std::int32_t c, std::string_view bytes) {
    // Malformed bytes become the UTF-8 replacement character, so the file name is valid UTF-8 and
    // passes the listing's name check.
    if (c < 0) replaced += "\xEF\xBF\xBD";
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
             (c < 0x80 && std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos))
      replaced.push_back(' ');
    else replaced.append(bytes);
  });
  const std::string collapsed = collapse_space(replaced);
  // Leading dots would hide the file on Unix systems. A title such as ".." loses everything here
  // and ends as "Untitled".
  std::string_view name = collapsed;
  while (name.starts_with('.')) name.remove_prefix(1);
  while (name.ends_with('.')) name.remove_suffix(1);
  // Removing dots can expose a space, as in ". a", so the name is trimmed again before the test
  // for emptiness.
  name = trim_space(name);
  // The cut to 80 can fall just after a space, hence the last trim. The extension is added
  // afterwards and so is never cut off.
  std::string out = name.empty() ? std::string("Untitled") : std::string(trim_space(first_chars(name, 80)));
  return out + std::string(kExtension);
}

std::string unique_study_file_name(const fs::path& folder, std::string_view name, const StudyClock& clock) {
  auto taken = [&](std::string_view candidate) {
    struct stat st {};
    // Any lstat failure counts as free, not only a missing entry. The answer holds only for the
    // moment of the check.
    return ::lstat((folder / fs::path(std::string(candidate))).c_str(), &st) == 0;
  };
  if (!taken(name)) return std::string(name);
  const std::string stem(without_extensions(name));
  // Numbering starts at 2: with "Essay.tesdoc" and "Essay 2.tesdoc" taken, the result is "Essay
  // 3.tesdoc". A folder prefix in the name stays in the stem, which rename_study_file relies on.
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = stem + " " + std::to_string(n) + std::string(kExtension);
    if (!taken(candidate)) return candidate;
  }
  // With all numbers up to 999 taken, the clock's value serves as the suffix without another
  // check. Negative times are raised to 0 to avoid a minus sign.
  return stem + " " + std::to_string(std::max<std::int64_t>(clock(), 0)) + std::string(kExtension);
}

std::pair<std::int64_t, std::int64_t> read_word_counts(std::string_view text) {
  // The last argument turns a parse error into a discarded value instead of an exception, and a
  // discarded value is not an object.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return {0, 0};
  auto count = [&](const char* key) -> std::int64_t {
    auto it = parsed.find(key);
    if (it == parsed.end()) return 0;
    // The library calls unsigned numbers integers too, so they are excluded here and get their own
    // range check below. Negative counts pass through unchanged, while a fraction such as 12.5
    // gives 0.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
      const auto value = it->get<std::uint64_t>();
      return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
    }
    return 0;
  };
  return {count("words"), count("draftedWords")};
}

Outcome<std::string> set_study_root(host::AppDb& db, std::string_view path) {
  const std::string trimmed(trim_space(path));
  std::error_code ec;
  if (trimmed.empty() || !fs::is_directory(trimmed, ec)) return Failure{"That folder does not exist."};
  // The link-free form is stored because open_root opens the root with no link on the way.
  const fs::path canonical = fs::canonical(trimmed, ec);
  if (ec) return Failure{"That folder cannot be opened."};
  if (!study_fs::folder_is_writable(canonical, kProbeName)) return Failure{"That folder cannot be written to."};
  std::string text = workspace::lossy_text(canonical);
  auto stored = with_db(db, [&](host::Database& conn) {
    // The root is a single row in meta, so choosing another folder overwrites the earlier choice.
    return run_statement(conn,
                         "INSERT INTO meta (key, value) VALUES ('studyRoot', ?1) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         [&](host::Statement& st) { st.bind_text(1, text); });
  });
  // A value here is the error text; an empty optional means the statement succeeded.
  if (stored) return Failure{*stored};
  return text;
}

Outcome<std::vector<StudyFileInfo>> list_study_files(host::AppDb& db) {
  auto root = load_study_root(db);
  if (!root) return Failure{kNoStudyRoot};
  struct Pending {
    fs::path folder;
    std::string prefix;
    int depth;
  };
  std::vector<Pending> stack{{*root, "", 0}};
  std::vector<StudyFileInfo> out;
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    // The root has depth 0, so "a/b/c/d/x.tesdoc" is listed and anything one folder deeper is not.
    if (next.depth > 4) continue;
    auto entries = study_fs::list_folder(next.folder);
    // A folder that cannot be listed is passed over, so one bad folder does not fail the whole
    // listing.
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (!name_round_trips(entry.name, next.prefix.empty())) continue;
      const std::string relative = next.prefix.empty() ? entry.name : next.prefix + "/" + entry.name;
      if (entry.kind == study_fs::EntryKind::Folder) {
        // Hidden folders, archive leftovers and package folders are not entered.
        if (entry.name.starts_with('.') || entry.name == "__MACOSX" || entry.name == "node_modules") continue;
        stack.push_back({next.folder / entry.name, relative, next.depth + 1});
        continue;
      }
      if (entry.kind != study_fs::EntryKind::File || !names_document(entry.name)) continue;
      // Each document is read in full just to get its word counts, so a listing's cost grows with
      // the total size of the documents.
      auto text = study_fs::read_regular_file(next.folder / entry.name);
      if (!text) continue;
      const auto [words, drafted] = read_word_counts(*text);
      out.push_back({relative, std::string(without_extensions(entry.name)), words, drafted, entry.updated_ms, entry.bytes});
    }
  }
  // Newest first; documents with equal times keep the order in which the walk found them.
  std::stable_sort(out.begin(), out.end(),
                   [](const StudyFileInfo& a, const StudyFileInfo& b) { return a.updatedAt > b.updatedAt; });
  return out;
}

Outcome<std::string> read_study_file(host::AppDb& db, std::string_view path) {
  auto root = load_study_root(db);
  if (!root) return Failure{kNoStudyRoot};
  if (!names_document(path)) return Failure{kNotStudyDocument};
  auto resolved = workspace::resolve_in_workspace(*root, path);
  if (auto* refusal = std::get_if<std::string>(&resolved)) return Failure{*refusal};
  // The resolved name need not be the one given, so the extension is checked on it as well.
  if (!names_document(std::get<fs::path>(resolved).filename().native())) return Failure{kNotStudyDocument};
  // O_NONBLOCK keeps the open from hanging when the name belongs to a pipe with no writer.
  auto opened = workspace::open_in_workspace(*root, path, O_RDONLY | O_NONBLOCK);
  if (!std::holds_alternative<workspace::ConfinedFile>(opened)) return Failure{kUnreadable};
  const int fd = std::get<workspace::ConfinedFile>(opened).fd.get();
  auto text = study_fs::read_regular(fd);
  if (!text || !is_utf8(*text)) return Failure{kUnreadable};
  // The state is taken from the descriptor that was read, so it belongs to the same file as the
  // text even if the path has been replaced since. If fstat fails, the read still succeeds and
  // only the record is left as it was.
  if (struct stat st {}; ::fstat(fd, &st) == 0) remember_seen(*root, path, Seen::of(st, *text));
  return std::move(*text);
}

Outcome<std::string> create_study_file(host::AppDb& db, std::string_view name, std::string_view contents,
                                       const StudyClock& clock) {
  auto root = load_study_root(db);
  if (!root) return Failure{kNoStudyRoot};
  // The title is cleaned before a free name is sought, so the returned path can differ from the
  // name asked for. Callers must use the returned one.
  const std::string path = unique_study_file_name(*root, study_file_name(name), clock);
  auto saved = write_study_file(db, path, contents, false, clock);
  if (auto* e = std::get_if<Failure>(&saved)) return *e;
  return path;
}

Outcome<std::int64_t> write_study_file(host::AppDb& db, std::string_view path, std::string_view contents,
                                       bool snapshot, const StudyClock& clock, bool* changed_outside) {
  if (changed_outside != nullptr) *changed_outside = false;
  // Tested before anything is touched: 8'000'000 bytes may be saved, one byte more may not.
  if (contents.size() > kMaxStudyDocumentBytes) return Failure{"That document is too large to save."};
  auto root = load_study_root(db);
  if (!root) return Failure{kNoStudyRoot};
  if (!names_document(path)) return Failure{kNotStudyDocument};
  auto prepared = prepare_target(*root, path);
  if (auto* error = std::get_if<std::string>(&prepared)) return Failure{*error};
  auto& target = std::get<Target>(prepared);
  const int folder = target.folder.get();

  // The name itself is looked at without following a link: a planted one must not bring an
  // outside file into the history.
  struct stat before {};
  const bool exists = ::fstatat(folder, target.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(before.st_mode);
  // Replacing the file by a new one would ignore (and lose) its read-only mark.
  if (exists && (before.st_mode & S_IWUSR) == 0) return Failure{kReadOnly};

  std::optional<std::string> previous;
  bool outside = false;
  if (exists) {
    // Without a record there is nothing to compare, and an unchanged file state spares the read.
    // If only the time differs, the content is read and found equal, so `outside` stays false.
    if (auto seen = recall_seen(*root, path); seen && !seen->same_file_state(before)) {
      previous = study_fs::read_document_at(folder, target.name);
      outside = previous && !seen->same_content(*previous);
    }
  }
  if (snapshot || outside) {
    // Text already read for the comparison is reused. This must come before the save, after which
    // the old content is gone from that name.
    if (!previous) previous = study_fs::read_document_at(folder, target.name);
    if (previous) take_snapshot(db, path, *previous, clock());
  }
  if (auto error = study_fs::save_replacing(folder, target.name, contents)) return Failure{*error};
  // The record must follow each save; otherwise the next save would take this program's own change
  // for an outside one.
  if (struct stat after {}; ::fstatat(folder, target.name.c_str(), &after, AT_SYMLINK_NOFOLLOW) == 0)
    remember_seen(*root, path, Seen::of(after, contents));
  // Set only after the save succeeded, so a failed save leaves the caller's flag false.
  if (changed_outside != nullptr) *changed_outside = outside;
  return clock();
}

Outcome<std::string> rename_study_file(host::AppDb& db, std::string_view path, std::string_view name,
                                       const StudyClock& clock) {
  auto root = load_study_root(db);
  if (!root) return Failure{kNoStudyRoot};
  if (!names_document(path)) return Failure{kNotStudyDocument};
  auto resolved = workspace::resolve_in_workspace(*root, path);
  if (auto* refusal = std::get_if<std::string>(&resolved)) return Failure{*refusal};
  const fs::path source = std::get<fs::path>(resolved);
  if (!names_document(source.filename().native())) return Failure{kNotStudyDocument};

  // The folder part comes from the old path and the new name cannot contain a separator, so a
  // rename stays in the same folder: "a/b/Old.tesdoc" with the name "New" gives "a/b/New.tesdoc".
  const auto separator = path.find_last_of("/\\");
  const std::string prefix(separator == std::string_view::npos ? std::string_view() : path.substr(0, separator));
  const std::string file = study_file_name(name);
  const std::string candidate = prefix.empty() ? file : prefix + "/" + file;
  std::string chosen;
  auto existing = workspace::resolve_in_workspace(*root, candidate);
  // If the wanted name already leads to this very file, as when the title is unchanged, it is used
  // as it is. A search for a free name would count the document as its own rival and add " 2".
  if (auto* found = std::get_if<fs::path>(&existing); found && study_fs::same_file(*found, source)) chosen = candidate;
  else chosen = unique_study_file_name(*root, candidate, clock);

  auto new_target = workspace::resolve_new_in_workspace(*root, chosen);
  if (auto* refusal = std::get_if<std::string>(&new_target)) return Failure{*refusal};
  // rename silently replaces an existing file, which is why a free name was chosen above.
  if (::rename(source.c_str(), std::get<fs::path>(new_target).c_str()) != 0)
    return Failure{"Could not rename: " + std::string(std::strerror(errno))};
  if (chosen != path) {
    move_versions(db, path, chosen);
    // The record stays valid under the new path because a rename on disk keeps the inode, size and
    // modification time.
    move_seen(*root, path, std::string_view(chosen));
  }
  return chosen;
}

std::optional<std::string> delete_study_file(host::AppDb& db, std::string_view path) {
  auto root = load_study_root(db);
  if (!root) return std::string(kNoStudyRoot);
  if (!names_document(path)) return std::string(kNotStudyDocument);
  auto resolved = workspace::resolve_in_workspace(*root, path);
  if (auto* refusal = std::get_if<std::string>(&resolved)) return *refusal;
  const fs::path& target = std::get<fs::path>(resolved);
  if (!names_document(target.filename().native())) return std::string(kNotStudyDocument);
  // The file goes first, so a failed unlink leaves both its record and its versions in place.
  if (::unlink(target.c_str()) != 0) return "Could not delete: " + std::string(std::strerror(errno));
  move_seen(*root, path, std::nullopt);
  // The versions are removed so that a later document at the same path does not inherit them.
  auto held = db.db.lock();
  if (!held) return std::string(host::kPoisonedLock);
  (void)run_statement(**held, "DELETE FROM study_versions WHERE document_id = ?1",
                      [&](host::Statement& st) { st.bind_text(1, path); });
  return std::nullopt;
}

// The id is the document's path, as used when the version was stored. An unknown id gives an empty
// list, not an error.
Outcome<std::vector<StudyVersionInfo>> list_study_versions(host::AppDb& db, std::string_view id) {
  return with_db(db, [&](host::Database& conn) -> Outcome<std::vector<StudyVersionInfo>> {
    auto prepared = host::Statement::prepare(
        conn, "SELECT id, at, words FROM study_versions WHERE document_id = ?1 ORDER BY at DESC, id DESC");
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    st.bind_text(1, id);
    std::vector<StudyVersionInfo> out;
    for (;;) {
      auto step = st.step();
      if (auto* e = std::get_if<std::string>(&step)) return Failure{*e};
      if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) return out;
      out.push_back({st.column_int64(0), st.column_int64(1), st.column_int64(2)});
    }
  });
}

// The id is that of the version row, not of a document. Failed statements, a missing row and a
// body that is not text all give the same message.
Outcome<std::string> read_study_version(host::AppDb& db, std::int64_t version_id) {
  return with_db(db, [&](host::Database& conn) -> Outcome<std::string> {
    auto prepared = host::Statement::prepare(conn, "SELECT body_json FROM study_versions WHERE id = ?1");
    if (!std::holds_alternative<host::Statement>(prepared)) return Failure{kVersionGone};
    auto& st = std::get<host::Statement>(prepared);
    st.bind_int64(1, version_id);
    auto step = st.step();
    if (!std::holds_alternative<host::Statement::Step>(step) ||
        std::get<host::Statement::Step>(step) != host::Statement::Step::Row ||
        !st.is_text(0))
      return Failure{kVersionGone};
    return st.column_text(0);
  });
}

// Moves rows of the old table into files one at a time and returns how many were written. Rows it
// could not save stay in the table, so another run can take them up.
Outcome<std::uint64_t> migrate_documents_to_folder(host::AppDb& db, const StudyClock& clock) {
  auto root = load_study_root(db);
  if (!root) return Failure{kNoStudyRoot};
  struct Legacy {
    std::string id, title, body_json;
    std::int64_t words, drafted;
  };
  auto rows = with_db(db, [&](host::Database& conn) -> Outcome<std::vector<Legacy>> {
    auto prepared =
        host::Statement::prepare(conn, "SELECT id, title, body_json, words, drafted_words FROM study_documents");
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    std::vector<Legacy> out;
    for (;;) {
      auto step = st.step();
      // An error while stepping ends the loop like the last row does, and the rows read so far are
      // still moved.
      if (!std::holds_alternative<host::Statement::Step>(step) ||
          std::get<host::Statement::Step>(step) == host::Statement::Step::Done)
        return out;
      out.push_back({st.column_text(0), st.column_text(1), st.column_text(2), st.column_int64(3), st.column_int64(4)});
    }
  });
  if (auto* e = std::get_if<Failure>(&rows)) return *e;

  std::uint64_t moved = 0;
  for (const auto& row : std::get<std::vector<Legacy>>(rows)) {
    // Chosen inside the loop, after the earlier rows were saved, so two rows titled "Essay" become
    // "Essay.tesdoc" and "Essay 2.tesdoc".
    const std::string file = unique_study_file_name(*root, study_file_name(row.title), clock);
    auto comments = with_db(db, [&](host::Database& conn) -> Outcome<std::string> {
      auto prepared = host::Statement::prepare(conn, "SELECT comments_json FROM study_documents WHERE id = ?1");
      // Comments are read by a query of their own, so a table without that column fails only here
      // and the document moves with an empty object instead.
      if (!std::holds_alternative<host::Statement>(prepared)) return std::string("{}");
      auto& st = std::get<host::Statement>(prepared);
      st.bind_text(1, row.id);
      auto step = st.step();
      if (!std::holds_alternative<host::Statement::Step>(step) ||
          std::get<host::Statement::Step>(step) != host::Statement::Step::Row)
        return std::string("{}");
      return st.column_text(0);
    });
    if (auto* e = std::get_if<Failure>(&comments)) return *e;
    nlohmann::json document;  // sorted keys: body, draftedWords, sidecar, version, words
    document["version"] = 1;
    document["words"] = row.words;
    document["draftedWords"] = row.drafted;
    auto body = nlohmann::json::parse(row.body_json, nullptr, false);
    // A body that does not parse becomes null, since a discarded value cannot be written out as
    // JSON. The document is still moved, with its counts.
    document["body"] = body.is_discarded() ? nlohmann::json(nullptr) : body;
    auto sidecar = nlohmann::json::parse(std::get<std::string>(comments), nullptr, false);
    document["sidecar"] = sidecar.is_discarded() ? nlohmann::json(nullptr) : sidecar;
    // Compact output; invalid UTF-8 is replaced, where the default handler would throw.
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    auto confined = workspace::resolve_new_in_workspace(*root, file);
    // A refused path stops the whole move, leaving earlier rows moved, whereas a failure to
    // prepare or save below skips just this row.
    if (auto* refusal = std::get_if<std::string>(&confined)) return Failure{*refusal};
    auto prepared = prepare_target(*root, file);
    if (!std::holds_alternative<Target>(prepared)) continue;
    auto& target = std::get<Target>(prepared);
    if (study_fs::save_replacing(target.folder.get(), target.name, text)) continue;

    // Reached only once the file is written, so a row is not deleted before its content is on
    // disk. The versions are moved to the file's path, the id by which they are looked up from now
    // on.
    auto held = db.db.lock();
    if (!held) return Failure{host::kPoisonedLock};
    (void)run_statement(**held, "UPDATE study_versions SET document_id = ?1 WHERE document_id = ?2",
                        [&](host::Statement& st) { st.bind_text(1, file).bind_text(2, row.id); });
    (void)run_statement(**held, "DELETE FROM study_documents WHERE id = ?1",
                        [&](host::Statement& st) { st.bind_text(1, row.id); });
    ++moved;
  }
  return moved;
}

host::CommandResult get_study_root_command(host::App&, const commands::Args& args) {
  auto root = load_study_root(*args.state<host::AppDb>("db"));
  // Having no root is a success without a value, not an error.
  return root ? host::CommandResult::success(workspace::lossy_text(*root)) : host::CommandResult::success();
}

host::CommandResult set_study_root_command(host::App&, const commands::Args& args) {
  return reply(set_study_root(*args.state<host::AppDb>("db"), args.text("path")), same);
}

host::CommandResult list_study_files_command(host::App&, const commands::Args& args) {
  return reply(list_study_files(*args.state<host::AppDb>("db")), json_list<StudyFileInfo>);
}

host::CommandResult read_study_file_command(host::App&, const commands::Args& args) {
  return reply(read_study_file(*args.state<host::AppDb>("db"), args.text("path")), same);
}

host::CommandResult create_study_file_command(host::App&, const commands::Args& args) {
  return reply(create_study_file(*args.state<host::AppDb>("db"), args.text("name"), args.text("contents"), host::now_ms),
               same);
}

host::CommandResult write_study_file_command(host::App&, const commands::Args& args) {
  // Filled by the save and read by the lambda below, which runs only after the save has returned.
  bool changed_outside = false;
  auto saved = write_study_file(*args.state<host::AppDb>("db"), args.text("path"), args.text("contents"),
                                args.flag("snapshot"), host::now_ms, &changed_outside);
  // The time alone, as always; with the other program's version kept, a record that says so.
  return reply(std::move(saved), [&](std::int64_t at) {
    if (!changed_outside) return nlohmann::ordered_json(at);
    return nlohmann::ordered_json{{"at", at}, {"changedOutside", true}};
  });
}

host::CommandResult rename_study_file_command(host::App&, const commands::Args& args) {
  return reply(rename_study_file(*args.state<host::AppDb>("db"), args.text("path"), args.text("name"), host::now_ms),
               same);
}

host::CommandResult delete_study_file_command(host::App&, const commands::Args& args) {
  // This outcome has no value to convert, only an optional error text, so reply gets no converter.
  return reply(delete_study_file(*args.state<host::AppDb>("db"), args.text("path")));
}

host::CommandResult list_study_versions_command(host::App&, const commands::Args& args) {
  return reply(list_study_versions(*args.state<host::AppDb>("db"), args.text("id")), json_list<StudyVersionInfo>);
}

host::CommandResult read_study_version_command(host::App&, const commands::Args& args) {
  return reply(read_study_version(*args.state<host::AppDb>("db"), args.i64("versionId")), same);
}

host::CommandResult migrate_documents_to_folder_command(host::App&, const commands::Args& args) {
  return reply(migrate_documents_to_folder(*args.state<host::AppDb>("db"), host::now_ms), same);
}

}  // namespace library
