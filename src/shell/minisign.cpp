/*
 * Checks a file against a minisign signature and returns the first reason for refusal, or an empty
 * text. The key and the signature are decoded and matched by key id before the file is opened.
 * Then the signature over the file's hash or its bytes is verified, and last the one that binds
 * the trusted comment to it. The helpers return nothing on bad input, which the caller turns into
 * a message.
 */
#include "shell/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace brivane {

namespace {

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Decoded base64 is never longer than its text, so this is room enough; the real length is set
  // afterwards.
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  // Line ends and blanks are skipped. With no end pointer given, any other stray character makes
  // the whole decoding fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// Two layers of base64: the outer one wraps the whole key file, whose second line is itself base64
// of the algorithm, key id and key.
std::optional<PublicKey> parse_public_key(std::string_view base64_of_file) {
  auto file = base64_decode(base64_of_file);
  if (!file) return std::nullopt;
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2) return std::nullopt;
  auto raw = base64_decode(lines[1]);
  // 2 + 8 + 32 = 42 bytes, checked before the copies below read at offsets 2 and 10. Keys carry
  // "Ed" for both signature forms.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

// BLAKE2b-512 of the file, read a piece at a time.
std::optional<Blake2bDigest> blake2b_of_file(int fd) {
  crypto_generichash_state state;
  // No key is used, and the 64 bytes asked for here must equal the digest size passed at the end.
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<unsigned char> buf(1 << 20);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) crypto_generichash_update(&state, buf.data(), static_cast<size_t>(n));
  // Zero is the end of the file; a negative count is a read error, and a partial hash must not be
  // used.
  if (n < 0) return std::nullopt;
  Blake2bDigest digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

std::string minisign_verify_file(const std::filesystem::path& file, std::string_view signature_text,
                                 std::string_view public_key_base64, const std::optional<Blake2bDigest>& digest) {
  // A repeated call returns 1, which is not a failure.
  if (sodium_init() < 0) return "the signature library cannot start";
  auto key = parse_public_key(public_key_base64);
  if (!key) return "the update key is not a minisign public key";

  auto lines = lines_of(signature_text);
  // The first line is not examined; the second and fourth hold the two signatures.
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: ")) return "the signature is malformed";
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return "the signature is malformed";
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return "the signature's algorithm is not supported";
  // The id only tells a wrong key from a damaged file; the proof is the verification below.
  if (std::memcmp(sig->data() + 2, key->key_id.data(), 8) != 0) return "the signature was made with another key";
  // Points into `sig`, which must stay unchanged until the end.
  const unsigned char* signature = sig->data() + 10;

  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "the package cannot be read";
  bool good = false;
  if (prehashed) {
    // A given digest replaces reading the file, so it must belong to exactly these contents.
    auto hash = digest ? digest : blake2b_of_file(fd);
    good = hash && crypto_sign_verify_detached(signature, hash->data(), hash->size(), key->key.data()) == 0;
  } else {
    // The legacy form signs the file itself: map it rather than copy it.
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      size_t size = static_cast<size_t>(st.st_size);
      // mmap refuses a length of zero, so an empty file is verified as a null pointer with size 0.
      void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
      if (size == 0 || map != MAP_FAILED) {
        good = crypto_sign_verify_detached(signature, static_cast<const unsigned char*>(map), size, key->key.data()) == 0;
        if (map) ::munmap(map, size);
      }
    }
  }
  ::close(fd);
  if (!good) return "the package's signature does not match";

  // The trusted comment is signed together with the signature.
  std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
  // The signed message is the 64 signature bytes, without algorithm and key id, followed by the
  // comment without its prefix or line end.
  std::vector<unsigned char> signed_text(signature, signature + crypto_sign_BYTES);
  signed_text.insert(signed_text.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_text.data(), signed_text.size(), key->key.data()) != 0)
    return "the signature's trusted comment does not match";
  return "";
}

}  // namespace brivane
