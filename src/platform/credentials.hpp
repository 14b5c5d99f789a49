#pragma once
// The desktop keychain: one secret text per entry name, filed under a service name (the
// application identifier). On Linux this is the Secret Service; nothing here names its
// types, so another system's credential store can sit behind the same three calls.
// Error sentences name the entry and the store's own message, never the secret.

#include <optional>
#include <string>

namespace platform {

struct SecretRead {
  std::optional<std::string> secret;  // nothing when the entry does not exist or the read failed
  std::string error;                  // a sentence when the store failed; "" otherwise
};

// Writes the entry's secret, replacing any earlier one. Returns an error sentence, or ""
// when it was stored.
std::string store_secret(const std::string& service, const std::string& entry, const std::string& secret);

// Reads the entry's secret. A missing entry is not an error. A secret that is not valid
// UTF-8 text is reported as an error.
SecretRead read_secret(const std::string& service, const std::string& entry);

// Deletes the entry. A missing entry counts as deleted. Returns an error sentence, or "".
std::string delete_secret(const std::string& service, const std::string& entry);

}  // namespace platform
