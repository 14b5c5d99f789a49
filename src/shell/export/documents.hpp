#pragma once
// The Markdown documents installed beside the program (privacy policy, data flow, licence
// notices, the extras guide) and the two commands that open them with the desktop's default
// program. Names are fixed: only the three documents below and the extras guide can be
// opened, so page input never chooses a path.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "commands/args.hpp"

namespace shell::exporting {

// The documents `open_doc` accepts, compared byte for byte.
inline constexpr std::array<const char*, 3> kDocNames = {"THIRD-PARTY-NOTICES.md", "DATA_FLOW.md", "PRIVACY.md"};
// The extras guide, looked up with its folder part.
inline constexpr const char* kExtrasGuide = "extras/README.md";
// Each base folder is tried itself and then up to this many of its ancestors.
inline constexpr int kAncestorsSearched = 7;

bool is_doc_name(const std::string& name);
// "Unknown doc: <name>".
std::string unknown_doc_message(const std::string& name);

// Where an installed copy keeps the documents: the data folder beside the program's
// `bin` folder (<prefix>/share/tessellon for <prefix>/bin/tessellon).
std::filesystem::path resource_dir();

// The base folders in search order: the program's folder, the working folder, the resource
// folder; any that cannot be determined is left out.
std::vector<std::filesystem::path> doc_search_bases();

// The first regular file found at <candidate>/<relative>, trying each base and then its
// parent, grandparent and so on up to the seventh ancestor, base by base. Nothing when
// none exists.
std::optional<std::filesystem::path> locate_doc(const std::vector<std::filesystem::path>& bases,
                                                const std::filesystem::path& relative);
std::optional<std::filesystem::path> locate_doc_beside_program(host::App& app, const std::filesystem::path& relative);

// true when found and handed to the opener, false when not found; the error text when the
// name is not accepted or the opener failed. The `bases` forms search the given folders.
host::CommandResult open_doc(host::App& app, const std::string& name);
host::CommandResult open_doc(const std::vector<std::filesystem::path>& bases, const std::string& name);
host::CommandResult open_extras_guide(host::App& app);
host::CommandResult open_extras_guide(const std::vector<std::filesystem::path>& bases);

// Command wrappers.
host::CommandResult open_doc_command(host::App& app, const commands::Args& args);
host::CommandResult open_extras_guide_command(host::App& app, const commands::Args& args);

}  // namespace shell::exporting
