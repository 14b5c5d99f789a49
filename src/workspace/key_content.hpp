#pragma once
// Private keys known by what a file holds rather than by its name: a file called notes.txt can
// hold one as well as id_rsa can.

#include <filesystem>
#include <string_view>

namespace workspace {

// Bytes of a file examined for a key block; key files are a few kilobytes.
inline constexpr std::size_t kKeyScanBytes = 1 << 20;

// The text holds a PEM private-key block ("-----BEGIN … PRIVATE KEY-----", RSA, EC, DSA,
// OpenSSH, encrypted PKCS #8, PGP's "PRIVATE KEY BLOCK") or a PuTTY key file's first line.
bool holds_private_key(std::string_view text);

// The file's first kKeyScanBytes hold a private key; a file that cannot be read holds none.
bool file_holds_private_key(const std::filesystem::path& file);

}  // namespace workspace
