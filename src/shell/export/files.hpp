#pragma once
// Export, share and dropped-file commands: the page hands over finished bytes and the
// native side writes them where the user wants them, or reads a file the user dropped.
//
// Names that come from the page pass through export_file_name before they touch the disk
// (the save dialog's proposed name excepted: the user sees it and may change it).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/app.hpp"
#include "platform/file_names.hpp"
#include "commands/args.hpp"
#include "commands/records.hpp"

namespace shell::exporting {

using platform::kMaxNameBytes;
// The largest file read_dropped_file attaches.
inline constexpr std::uintmax_t kMaxDroppedBytes = 16'777'216;

inline constexpr const char* kPacketDialogTitle = "Choose where to save the packet";
inline constexpr const char* kShareFolderName = "tessellon-exports";
inline constexpr const char* kFolderGone = "The original file's folder is no longer there.";
inline constexpr const char* kNotAFile = "Drop a file, not a folder.";
inline constexpr const char* kTooLarge = "That file is too large to attach (16 MB at most).";
inline constexpr const char* kNotDropped = "Drop the file on the window first.";

// Page-given names pass through these (platform/file_names.hpp).
using platform::export_file_name;
using platform::export_name_char;
using platform::fit_file_name;

// Selects the file in the file manager; a failure is ignored.
void reveal_in_explorer(const std::filesystem::path& path);

// ---- bodies ----

// An error sentence for the page.
struct Failure {
  std::string message;
};

// true when written, false when the user cancelled the dialog.
std::variant<bool, Failure> save_exported_file(const std::string& default_name, std::string_view contents);
// The written path, or nothing when the user cancelled the dialog.
std::variant<std::optional<std::string>, Failure> save_exported_bytes(const std::string& default_name,
                                                                      std::span<const std::uint8_t> contents);
// The packet folder's path, or nothing when the user cancelled the dialog. The first file
// that cannot be written ends the command; the folder is then not opened.
std::variant<std::optional<std::string>, Failure> save_export_packet(
    std::string_view folder_name, const std::vector<commands::PacketFile>& files);
// Writes into <temporary folder>/tessellon-exports and selects the file; the written path.
std::variant<std::string, Failure> share_exported_bytes(std::string_view default_name,
                                                        std::span<const std::uint8_t> contents);
// Writes beside `original_path` under a name that exists nowhere yet ("name", "name (2)",
// ...), created exclusively, and selects it; the written path.
std::variant<std::string, Failure> save_beside_original(const std::string& original_path, std::string_view name,
                                                        std::span<const std::uint8_t> contents);
// The name and bytes of a file dropped on one of the program's windows during this run
// (host/drops.hpp remembers them); any other path is refused.
std::variant<commands::DroppedFile, Failure> read_dropped_file(const std::string& path);

// The share folder under `temp_root` (normally the system's temporary folder).
std::variant<std::string, Failure> share_exported_bytes_in(const std::filesystem::path& temp_root,
                                                           std::string_view default_name,
                                                           std::span<const std::uint8_t> contents);

// ---- command wrappers ----

host::CommandResult save_exported_file_command(host::App& app, const commands::Args& args);
host::CommandResult save_exported_bytes_command(host::App& app, const commands::Args& args);
host::CommandResult save_export_packet_command(host::App& app, const commands::Args& args);
host::CommandResult share_exported_bytes_command(host::App& app, const commands::Args& args);
host::CommandResult save_beside_original_command(host::App& app, const commands::Args& args);
host::CommandResult read_dropped_file_command(host::App& app, const commands::Args& args);

}  // namespace shell::exporting
