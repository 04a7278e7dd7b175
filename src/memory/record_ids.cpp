/*
 * Derives record ids as lowercase hexadecimal SHA-256 text, and turns such an id into a full-text
 * rowid. Each thread reuses one digest context, so hex() must finish one Digest before the same
 * thread starts another. Stored ids depend on the order of the parts and their separators;
 * changing either gives existing records new ids.
 */
#include "memory/record_ids.hpp"

#include <openssl/evp.h>

#include <memory>

namespace brivane::memory {

namespace {

// SHA-256, looked up once, and one digest context per thread, reused: an indexing run derives
// several ids per symbol on each of its reading threads.
const EVP_MD* sha256() {
  static EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

EVP_MD_CTX* thread_context() {
  thread_local std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return ctx.get();
}

// One digest at a time per thread.
struct Digest {
  Digest() : ctx(thread_context()) { EVP_DigestInit_ex(ctx, sha256(), nullptr); }
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx, bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    static const char* digits = "0123456789abcdef";
    std::string text(len * 2, '0');
    for (unsigned int i = 0; i < len; ++i) {
      text[2 * i] = digits[out[i] >> 4];
      text[2 * i + 1] = digits[out[i] & 15];
    }
    return text;
  }
  EVP_MD_CTX* ctx;
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Digest d;
  d.add(bytes);
  return d.hex();
}

std::string stable_id(std::initializer_list<std::string_view> parts) {
  Digest d;
  for (auto part : parts) {
    // The zero byte marks where a part ends: without it "ab","c" and "a","bc" would give the same
    // id.
    d.add(part);
    d.add(std::string_view("\0", 1));
  }
  return d.hex();
}

std::string recorded_note_id(std::string_view space_id, std::string_view kind, std::string_view title,
                             std::int64_t created_at) {
  Digest d;
  auto zero = std::string_view("\0", 1);
  d.add(space_id);
  d.add(zero);
  d.add(kind);
  d.add(zero);
  d.add(title);
  d.add(zero);
  // No zero byte follows the time, so stable_id over the same four parts gives a different id and
  // cannot replace this function.
  d.add(std::to_string(created_at));
  return d.hex();
}

std::int64_t fts_rowid_for(std::string_view node_id) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < 16 && i < node_id.size(); ++i) {
    char c = node_id[i];
    unsigned digit = (c >= '0' && c <= '9') ? unsigned(c - '0') : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10) : 0;
    v = (v << 4) | digit;
  }
  // Sixteen digits fill 64 bits; dropping the lowest keeps the rowid non-negative. Ids can share a
  // rowid: "1e" and "1f" both give 15.
  return static_cast<std::int64_t>(v >> 1);
}

}  // namespace brivane::memory
