#pragma once
// Reference manuals: one row per manual and one per page in the application database, and
// one PNG file per page in a folder of the manual's own under "manuals" in the
// application-data folder. The page reads the PDF and sends each page's picture and text;
// nothing here reads PDF.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"
#include "library/outcome.hpp"

namespace library {

struct Manual {
  std::string id;
  std::string title;
  std::string filename;
  std::int64_t pageCount = 0;
  std::int64_t createdAt = 0;
};

struct ManualPage {
  std::int64_t pageNumber = 0;
  std::string extractedText;
};

nlohmann::ordered_json to_json(const Manual& manual);
nlohmann::ordered_json to_json(const ManualPage& page);

// Standard base64 (RFC 4648, "+" and "/", canonical padding required, nothing else allowed),
// failing with the decoder's sentence: "Invalid symbol {byte}, offset {index}.", "Invalid
// input length: {length}", "Invalid last symbol {byte}, offset {index}." or "Invalid padding".
Outcome<std::vector<std::uint8_t>> decode_base64(std::string_view text);
std::string encode_base64(const std::vector<std::uint8_t>& bytes);

// The text after the last comma of a picture text (a data URL gives its payload); all of it
// when there is no comma.
std::string_view base64_payload(std::string_view image_base64);

// Why an id cannot name a folder inside the manuals folder, or nothing when it can: an empty
// id, "." or "..", a path separator, a drive prefix or a NUL are refused.
std::optional<std::string> manual_id_problem(std::string_view id);

// "manuals" in the application-data folder, and one manual's folder inside it; both created
// whenever resolved.
Outcome<std::filesystem::path> manuals_folder(const std::filesystem::path& data_dir);
Outcome<std::filesystem::path> manual_folder(const std::filesystem::path& data_dir, std::string_view manual_id);

// The bodies, each taking the database and, where files are touched, the application-data
// folder.
Outcome<std::string> create_manual(host::AppDb& db, std::string_view title, std::string_view filename,
                                   std::int64_t page_count);
std::optional<std::string> save_manual_page(const std::filesystem::path& data_dir, host::AppDb& db,
                                            std::string_view manual_id, std::int64_t page_number,
                                            std::string_view image_base64, std::string_view extracted_text);
Outcome<std::vector<Manual>> list_manuals(host::AppDb& db);
Outcome<std::vector<ManualPage>> list_manual_pages(host::AppDb& db, std::string_view manual_id);
Outcome<std::vector<ManualPage>> find_manual_pages(host::AppDb& db, std::string_view manual_id, std::string_view query);
Outcome<std::string> read_manual_page_image(host::AppDb& db, std::string_view manual_id, std::int64_t page_number);
std::optional<std::string> delete_manual(const std::filesystem::path& data_dir, host::AppDb& db,
                                         std::string_view manual_id);

// Commands.
host::CommandResult create_manual_command(host::App& app, const commands::Args& args);
host::CommandResult save_manual_page_command(host::App& app, const commands::Args& args);
host::CommandResult list_manuals_command(host::App& app, const commands::Args& args);
host::CommandResult list_manual_pages_command(host::App& app, const commands::Args& args);
host::CommandResult find_manual_pages_command(host::App& app, const commands::Args& args);
host::CommandResult read_manual_page_image_command(host::App& app, const commands::Args& args);
host::CommandResult delete_manual_command(host::App& app, const commands::Args& args);

}  // namespace library
