/*
 * Finds a bundled document by climbing from a few base folders and hands the first match to the
 * desktop's opener. The command wrappers go through the overloads that take the app, which search
 * the bases worked out by doc_search_bases; the overloads that take bases run the same steps on
 * the caller's folders. A document name is checked before any search, and a file that is not found
 * gives a successful false, while a refused name or an opener error gives a failure. The bases are
 * worked out anew for each call.
 */
#include "shell/export/documents.hpp"

#include <algorithm>
#include <system_error>

#include "platform/open.hpp"
#include "platform/paths.hpp"

// The build passes the install layout's path from the program's folder to its data folder.
#ifndef TESSELLON_RESOURCE_RELDIR
#define TESSELLON_RESOURCE_RELDIR "../share/tessellon"
#endif

namespace shell::exporting {

namespace fs = std::filesystem;

namespace {

// An absolute, lexically clean folder without a trailing separator, so that parent_path()
// climbs one real level at a time; empty when it cannot be made absolute.
fs::path clean_base(const fs::path& base) {
  if (base.empty()) return {};
  std::error_code ec;
  fs::path p = fs::absolute(base, ec);
  if (ec) return {};
  p = p.lexically_normal();
  // A trailing separator survives normalising: "/opt/app/" has no filename, and its parent_path()
  // is "/opt/app". The root has no relative part and stays "/".
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so the search moves on. Links to regular files count.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

host::CommandResult open_located(const std::optional<fs::path>& found) {
  if (!found) return host::CommandResult::success(false);
  std::string error = platform::opener().open_path(*found);
  if (!error.empty()) return host::CommandResult::failure(error);
  return host::CommandResult::success(true);
}

}  // namespace

bool is_doc_name(const std::string& name) {
  return std::any_of(kDocNames.begin(), kDocNames.end(), [&](const char* n) { return name == n; });
}

std::string unknown_doc_message(const std::string& name) { return "Unknown doc: " + name; }

// Normalising resolves the "..": "/usr/bin" joined with "../share/x" becomes "/usr/share/x".
fs::path resource_dir() { return (platform::executable_dir() / TESSELLON_RESOURCE_RELDIR).lexically_normal(); }

std::vector<fs::path> doc_search_bases() {
  std::vector<fs::path> bases;
  bases.push_back(platform::executable_dir());
  std::error_code ec;
  if (fs::path cwd = fs::current_path(ec); !ec) bases.push_back(cwd);
  bases.push_back(resource_dir());
  return bases;
}

std::optional<fs::path> locate_doc(const std::vector<fs::path>& bases, const fs::path& relative) {
  for (const auto& raw : bases) {
    fs::path dir = clean_base(raw);
    if (dir.empty()) continue;
    // Level 0 is the base itself, so at most eight folders are tried. From "/a/b" the search tries
    // "/a/b", "/a" and "/", then stops early.
    for (int level = 0; level <= kAncestorsSearched; ++level) {
      if (fs::path candidate = dir / relative; is_file(candidate)) return candidate;
      fs::path parent = dir.parent_path();
      if (parent == dir) break;  // the root has no more ancestors
      dir = std::move(parent);
    }
  }
  return std::nullopt;
}

std::optional<fs::path> locate_doc_beside_program(host::App&, const fs::path& relative) {
  return locate_doc(doc_search_bases(), relative);
}

host::CommandResult open_doc(const std::vector<fs::path>& bases, const std::string& name) {
  if (!is_doc_name(name)) return host::CommandResult::failure(unknown_doc_message(name));
  return open_located(locate_doc(bases, name));
}

host::CommandResult open_doc(host::App& app, const std::string& name) {
  // The check comes before the join with a folder, so a name holding "../" never becomes part of a
  // path.
  if (!is_doc_name(name)) return host::CommandResult::failure(unknown_doc_message(name));
  return open_located(locate_doc_beside_program(app, name));
}

host::CommandResult open_extras_guide(const std::vector<fs::path>& bases) {
  return open_located(locate_doc(bases, kExtrasGuide));
}

host::CommandResult open_extras_guide(host::App& app) {
  return open_located(locate_doc_beside_program(app, kExtrasGuide));
}

host::CommandResult open_doc_command(host::App& app, const commands::Args& args) {
  return open_doc(app, args.text("name"));
}

host::CommandResult open_extras_guide_command(host::App& app, const commands::Args&) {
  return open_extras_guide(app);
}

}  // namespace shell::exporting
