#pragma once
// Checking a release's minisign signature (Ed25519, plain or BLAKE2b-prehashed) against the
// updater's public key. Both texts arrive as the updater carries them: the base64 of the
// whole key file and the base64 of the whole signature file.

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Why `data` is not signed by the key, or nothing when the signature and its trusted comment
// both verify. Every reason names the signature.
std::optional<std::string> signature_problem(std::string_view pubkey_base64, std::string_view signature_base64,
                                             std::string_view data);

}  // namespace host
