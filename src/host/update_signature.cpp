/*
 * Checks a downloaded update against a minisign signature with libsodium and returns a sentence
 * naming the first problem, or nullopt when all checks pass. signature_problem() reads the key and
 * the signature, compares their key ids, verifies the file's data and last the trusted comment.
 * The two readers check every length before copying into fixed-size arrays, so the verification
 * steps need no length checks of their own.
 */
#include "host/update_signature.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "net/base64.hpp"

namespace host {

namespace {

// The id follows a two-letter algorithm mark in both decoded lines: 2 + 8 + 32 = 42 bytes for a
// key, 2 + 8 + 64 = 74 for a signature.
constexpr std::size_t kKeyIdBytes = 8;

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  // True when the signature covers a hash of the file and not the file's own bytes.
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// The lines of a minisign file, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line end adds no empty line, but empty lines in between are kept, so the readers can
  // rely on fixed line positions.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Two layers of base64 are undone: one around the whole file, then one around the key line inside
// it.
std::optional<PublicKey> read_public_key(std::string_view base64_file) {
  auto file = net::base64_decode(base64_file);
  if (!file) return std::nullopt;
  auto lines = lines_of(*file);
  // An untrusted comment line, then the key line.
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  auto raw = net::base64_decode(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->substr(0, 2) != "Ed") return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES);
  return key;
}

std::optional<Signature> read_signature(std::string_view base64_file) {
  auto file = net::base64_decode(base64_file);
  if (!file) return std::nullopt;
  auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return std::nullopt;
  auto raw = net::base64_decode(lines[1]);
  auto global = net::base64_decode(lines[3]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return std::nullopt;
  if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
  Signature sig;
  const std::string algorithm = raw->substr(0, 2);
  // The two marks differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::nullopt;
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(sig.signature.data(), raw->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(sig.global_signature.data(), global->data(), crypto_sign_BYTES);
  return sig;
}

bool verifies(const std::array<unsigned char, crypto_sign_BYTES>& signature, const unsigned char* message,
              std::size_t length, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

}  // namespace

std::optional<std::string> signature_problem(std::string_view pubkey_base64, std::string_view signature_base64,
                                             std::string_view data) {
  // sodium_init() returns 1 when the library is already running, so only a negative result is a
  // failure and repeated checks work.
  if (sodium_init() < 0) return "The signature could not be checked: the signature library did not start.";
  auto key = read_public_key(pubkey_base64);
  if (!key) return "The signature could not be checked: the updater's public key is unreadable.";
  auto sig = read_signature(signature_base64);
  if (!sig) return "The update's signature is unreadable.";
  // This only gives a clearer message for a wrong key; a matching id proves nothing, and the
  // verification below decides.
  if (sig->key_id != key->key_id) return "The update's signature was made with another key.";

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  bool ok = false;
  if (sig->prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // The digest is 64 bytes, unkeyed. Its length is part of the hash, so a shorter digest would
    // not be a prefix of this one and would not verify.
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    ok = verifies(sig->signature, digest.data(), digest.size(), *key);
  } else {
    ok = verifies(sig->signature, bytes, data.size(), *key);
  }
  if (!ok) return "The update's signature does not match the downloaded file.";

  // The trusted comment is signed together with the signature, so neither can be swapped.
  std::string signed_comment(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  // The message is the 64 raw signature bytes followed by the comment, so a 20-byte comment gives
  // 84 bytes. The order must match what the signer used.
  signed_comment += sig->trusted_comment;
  if (!verifies(sig->global_signature, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                signed_comment.size(), *key))
    return "The update's signature has a trusted comment that does not verify.";
  return std::nullopt;
}

}  // namespace host
