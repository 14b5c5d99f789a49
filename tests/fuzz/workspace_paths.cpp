// Paths the page names inside the workspace: resolve_workspace_path never answers a path
// outside the root, whatever the text; resolve_in_workspace and resolve_new_in_workspace then
// answer either a refusal or a path within the root. The input's first line is the root
// (made absolute), the rest the path as the page sent it.

#include <filesystem>

#include "fuzz_support.hpp"
#include "workspace/confinement.hpp"
#include "workspace/permission.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  std::string root(newline == std::string_view::npos ? "/ws" : input.substr(0, newline));
  const std::string_view path = newline == std::string_view::npos ? input : input.substr(newline + 1);
  if (root.empty() || root[0] != '/') root.insert(0, "/");
  if (root.find('\0') != std::string::npos || path.find('\0') != std::string_view::npos) return 0;
  // The open folder is canonical: absolute, normalised, no empty or climbing component.
  const std::filesystem::path root_path(root);
  if (root_path.lexically_normal().string() != root || root.find("//") != std::string::npos ||
      root.find("/../") != std::string::npos || root.ends_with("/..") || (root.size() > 1 && root.back() == '/'))
    return 0;

  if (auto lexical = workspace::resolve_workspace_path(root_path.string(), path)) {
    const auto normal = std::filesystem::path(*lexical).lexically_normal();
    fuzz::check(workspace::path_is_within(root_path, normal), "the lexical answer stays under the root", *lexical);
    fuzz::check(normal.string().find("/../") == std::string::npos, "no climbing component is left", *lexical);
  }
  for (const auto& result : {workspace::resolve_in_workspace(root_path, path),
                             workspace::resolve_new_in_workspace(root_path, path)}) {
    if (const auto* resolved = std::get_if<std::filesystem::path>(&result))
      fuzz::check(workspace::path_is_within(std::filesystem::weakly_canonical(root_path), *resolved),
                  "a resolved path lies within the root", resolved->string());
  }
  return 0;
}
