/*
 * Keeps JSON key-value stores in memory and touches the disk only to load, reload or save one. A
 * plugin call is checked for a known command and a path, then load finds the store or reads it in,
 * and the command runs on it. Changes stay in memory until the save command writes them; a
 * successful reload replaces them with what the file holds. The plugin's lock guards the map of
 * stores and each store's own lock guards its entries.
 */
#include "host/settings_store.hpp"

#include <fstream>
#include <sstream>

#include "platform/paths.hpp"

namespace host {

namespace fs = std::filesystem;
using nlohmann::json;

// Expects `entries` to be a JSON object, as read_store_file returns it, because set and remove
// work by key.
Store::Store(fs::path file, json entries) : file_(std::move(file)), entries_(std::move(entries)) {}

std::optional<json> Store::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, json value) {
  std::lock_guard lock(mu_);
  entries_[key] = std::move(value);
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mu_);
  return entries_.contains(key);
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  return entries_.erase(key) > 0;
}

void Store::clear() {
  std::lock_guard lock(mu_);
  entries_ = json::object();
}

json Store::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::size_t Store::length() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::string Store::save() const {
  std::string text;
  {
    // The lock covers only the snapshot, so other threads need not wait for the disk. Invalid
    // UTF-8 in a string is replaced, where dump would otherwise throw.
    std::lock_guard lock(mu_);
    text = entries_.dump(2, ' ', false, json::error_handler_t::replace);
  }
  return platform::write_file_atomic(file_, text);
}

std::string Store::reload() {
  std::string error;
  // Reading and parsing come before the lock, so other threads can go on using the old entries
  // until the swap.
  auto fresh = read_store_file(file_, error);
  if (!fresh) return error;
  std::lock_guard lock(mu_);
  entries_ = std::move(*fresh);
  return {};
}

std::optional<json> read_store_file(const fs::path& file, std::string& error) {
  std::error_code ec;
  // exists also gives false when the check itself fails, so `ec` tells the two apart. Taking a
  // failed check for a missing file would give an empty store that a later save could write over
  // the real one.
  if (!fs::exists(file, ec)) {
    if (ec) {
      error = "Could not read " + file.filename().string() + ": " + ec.message();
      return std::nullopt;
    }
    return json::object();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "Could not read " + file.filename().string() + ".";
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, a syntax error gives a discarded value. An existing file of zero bytes
  // ends here as damaged too, and so does valid JSON such as [1, 2].
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "The store " + file.filename().string() + " is damaged and was left as it is.";
    return std::nullopt;
  }
  return doc;
}

bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::shared_ptr<Store> SettingsStorePlugin::load(App& app, const std::string& file, std::string& error) {
  if (!is_plain_file_name(file)) {
    error = "A store name must be a plain file name.";
    return nullptr;
  }
  // Held while the file is read, so two first calls for one name cannot end up with separate
  // stores. A failed read is not remembered; the next call tries the file again.
  std::lock_guard lock(mu_);
  if (auto it = stores_.find(file); it != stores_.end()) return it->second;
  fs::path path = app.data_dir() / file;
  auto entries = read_store_file(path, error);
  if (!entries) return nullptr;
  auto store = std::make_shared<Store>(path, std::move(*entries));
  stores_[file] = store;
  return store;
}

std::optional<CommandResult> SettingsStorePlugin::call(App& app, const Call& call, const std::string& command) {
  static const char* const kCommands[] = {"load", "get_store", "set",  "get",     "has",    "delete", "clear",
                                          "reset", "keys",     "values", "entries", "length", "reload", "save"};
  bool known = false;
  for (const char* c : kCommands) known = known || command == c;
  if (!known) return std::nullopt;

  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (call.args.contains(key) && call.args[key].is_string()) return call.args[key].get<std::string>();
    return std::nullopt;
  };
  auto missing = [&](const char* key) {
    return CommandResult::failure(std::string("invalid args `") + key + "` for command `" + command +
                                  "`: missing or not a text");
  };
  auto path = text_arg("path");
  if (!path) return missing("path");

  // Answered before load, which would bring the store into memory: this only tells whether it is
  // there already, with its name or null.
  if (command == "get_store") {
    std::lock_guard lock(mu_);
    return CommandResult::success(stores_.count(*path) != 0 ? json(*path) : json(nullptr));
  }
  std::string error;
  auto store = load(app, *path, error);
  if (!store) return CommandResult::failure(error);

  if (command == "load") return CommandResult::success(*path);
  if (command == "save") {
    std::string err = store->save();
    return err.empty() ? CommandResult::success() : CommandResult::failure(err);
  }
  if (command == "reload") {
    std::string err = store->reload();
    return err.empty() ? CommandResult::success() : CommandResult::failure(err);
  }
  if (command == "clear" || command == "reset") {
    store->clear();
    return CommandResult::success();
  }
  if (command == "length") return CommandResult::success(store->length());
  if (command == "keys" || command == "values" || command == "entries") {
    json all = store->entries();
    json out = json::array();
    // `all` is a copy, so the loop runs without the store's lock. A store {"a": 1} gives ["a"],
    // [1] or [["a", 1]].
    for (auto& [k, v] : all.items()) {
      if (command == "keys") out.push_back(k);
      else if (command == "values") out.push_back(v);
      else out.push_back(json::array({k, v}));
    }
    return CommandResult::success(std::move(out));
  }
  // Only get, has, delete and set get this far, and they all need a key.
  auto key = text_arg("key");
  if (!key) return missing("key");
  if (command == "get") {
    auto value = store->get(*key);
    // The second element tells a stored null, [null, true], from an absent key, [null, false].
    return CommandResult::success(json::array({value ? *value : json(nullptr), value.has_value()}));
  }
  if (command == "has") return CommandResult::success(store->has(*key));
  if (command == "delete") return CommandResult::success(store->remove(*key));
  // set
  if (!call.args.contains("value")) return missing("value");
  store->set(*key, call.args["value"]);
  return CommandResult::success();
}

}  // namespace host
