#pragma once
// The codebase scan: every eligible text file of the open folder cut into overlapping
// excerpts of lines, with counts of what was left out and why.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "host/app.hpp"

namespace workspace {

struct CodeChunk {
  std::string path;  // relative, joined with "/"
  std::uint32_t startLine = 0;
  std::uint32_t endLine = 0;
  std::string text;
};

struct ScanReport {
  std::uint64_t files = 0;
  std::uint64_t chunks = 0;
  std::uint64_t skippedSecret = 0;
  std::uint64_t skippedLarge = 0;
  std::uint64_t skippedBinary = 0;
  std::uint64_t skippedGenerated = 0;
  bool truncated = false;
};

struct CodebaseScan {
  std::vector<CodeChunk> chunks;
  ScanReport report;
};

nlohmann::ordered_json to_json(const CodebaseScan& scan);

// Walks `root` (canonical) without following any link and reads only ordinary files.
std::variant<CodebaseScan, std::string> scan_codebase(const std::filesystem::path& root);

host::CommandResult scan_codebase_command(host::App& app, const commands::Args& args);

}  // namespace workspace
