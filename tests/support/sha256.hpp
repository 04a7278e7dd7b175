#pragma once
// SHA-256 of bytes in memory, as 64 lower-case hexadecimal characters (fixtures of downloads).
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace brivane::testing {

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    out += two;
  }
  return out;
}

}  // namespace brivane::testing
