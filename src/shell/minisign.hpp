#pragma once
// Verification of minisign signatures (Ed25519): the public key as the base64 text of its key
// file, the signature as the text of a ".minisig" file. Both the prehashed form ("ED": BLAKE2b-512
// of the file) and the legacy one ("Ed": the file itself) are accepted; the signature's key id
// must be the key's, and the global signature over the trusted comment must hold too.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

// BLAKE2b-512, the digest that the prehashed form signs.
using Blake2bDigest = std::array<unsigned char, 64>;

// The file's signature holds: an empty text. Otherwise why not. `digest`, when given, is the
// file's BLAKE2b-512 taken while it was written, so that a prehashed signature needs no second
// read of the file.
std::string minisign_verify_file(const std::filesystem::path& file, std::string_view signature_text,
                                 std::string_view public_key_base64,
                                 const std::optional<Blake2bDigest>& digest = std::nullopt);

}  // namespace brivane
