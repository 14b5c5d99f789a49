#pragma once
// Named JSON key-value stores, each a file in the app-data folder, each held in memory
// behind its own lock and shared by the page's plugin calls and native readers.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"

namespace host {

class Store {
 public:
  Store(std::filesystem::path file, nlohmann::json entries);

  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  bool has(const std::string& key) const;
  bool remove(const std::string& key);
  void clear();
  nlohmann::json entries() const;  // a copy of the whole object
  std::size_t length() const;

  // Writes the store to its file; returns an error sentence or "".
  std::string save() const;
  // Reads the file again; on failure the memory keeps its entries and the error is returned.
  std::string reload();

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mu_;
  nlohmann::json entries_;
};

// Reads a store file: a missing file is an empty store; anything that is not a JSON
// object is an error, so a damaged file is never saved over.
std::optional<nlohmann::json> read_store_file(const std::filesystem::path& file, std::string& error);

// A store name must be a plain file name inside the app-data folder.
bool is_plain_file_name(const std::string& name);

class SettingsStorePlugin : public Plugin {
 public:
  std::string name() const override { return "store"; }
  // Gets the store named `file` (loading it on first use); nothing and an error on failure.
  std::shared_ptr<Store> load(App& app, const std::string& file, std::string& error);
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Store>> stores_;
};

}  // namespace host
