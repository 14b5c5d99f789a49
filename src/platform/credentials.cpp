/*
 * Keeps secrets in the Secret Service through libsecret's blocking calls. Each operation builds
 * the same two-attribute table from service and entry, which is what ties a later read or delete
 * to an earlier store. Library objects are held by unique_ptr with matching deleters, and a GError
 * is turned into a sentence by failure, which also frees it.
 */
#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace platform {

namespace {

// Items are matched by these two attributes alone (not by the schema name), so an item
// written by another tool with the same attributes is found and replaced.
const SecretSchema kSchema = {
    .name = "com.orvel.quillmoor.Credential",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes =
        {
            {.name = "application", .type = SECRET_SCHEMA_ATTRIBUTE_STRING},
            {.name = "entry", .type = SECRET_SCHEMA_ATTRIBUTE_STRING},
            {.name = nullptr, .type = SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
};

constexpr const char* kContentType = "text/plain";

struct TableFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// The attribute table borrows the two texts; they outlive every call below.
std::unique_ptr<GHashTable, TableFree> attributes(const std::string& service, const std::string& entry) {
  // Made without destroy functions, so releasing the table leaves the borrowed keys and texts
  // alone.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("application"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("entry"), const_cast<char*>(entry.c_str()));
  return std::unique_ptr<GHashTable, TableFree>(table);
}

// Takes ownership of error, which may be null; the sentence then ends after the entry name, as in
// "The keychain could not read the entry token."
std::string failure(const char* what, const std::string& entry, GError* error) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  std::string text = std::string("The keychain could not ") + what + " the entry " + entry;
  if (owned && owned->message && *owned->message) text += std::string(": ") + owned->message;
  return text + ".";
}

}  // namespace

std::string store_secret(const std::string& service, const std::string& entry, const std::string& secret) {
  auto attrs = attributes(service, entry);
  // The size is passed along, so the text is not cut at a zero byte.
  std::unique_ptr<SecretValue, ValueFree> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType));
  // The label is what keychain programs show to people: entry "token" of service "app" is labelled
  // "token.app". Lookups do not use it.
  const std::string label = entry + "." + service;
  GError* error = nullptr;
  if (secret_password_storev_binary_sync(&kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                         value.get(), nullptr, &error))
    return "";
  return failure("store", entry, error);
}

SecretRead read_secret(const std::string& service, const std::string& entry) {
  auto attrs = attributes(service, entry);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueFree> value(
      secret_password_lookupv_binary_sync(&kSchema, attrs.get(), nullptr, &error));
  // A null value can mean a failure or a missing entry, so the error has to be tested first; a
  // null value without one is the missing entry.
  if (error != nullptr) return {std::nullopt, failure("read", entry, error)};
  if (!value) return {};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // With an explicit length, a zero byte inside the secret also fails this check.
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
    return {std::nullopt, "The keychain entry " + entry + " does not hold valid text."};
  // The bytes belong to value, which is released on return, so they are copied into the result.
  return {std::string(bytes, length), ""};
}

std::string delete_secret(const std::string& service, const std::string& entry) {
  auto attrs = attributes(service, entry);
  GError* error = nullptr;
  // False without an error means nothing matched, which is what deleting asks for.
  if (secret_password_clearv_sync(&kSchema, attrs.get(), nullptr, &error) || error == nullptr) return "";
  return failure("delete", entry, error);
}

}  // namespace platform
