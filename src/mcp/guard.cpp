// Bearer token, Host header and media-type checks; the token and session ids.
#include "mcp/guard.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>

namespace brivane {

namespace {

// The cast through unsigned char matters: std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string random_hex(std::size_t bytes) {
  unsigned char buf[64];
  // Empty output is the failure signal, for more than 64 bytes requested as well as for a failing
  // source.
  if (bytes > sizeof buf || RAND_bytes(buf, static_cast<int>(bytes)) != 1) return {};
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; ++i) {
    // High nibble first, so the byte 0x3f gives "3f".
    out += digits[buf[i] >> 4];
    out += digits[buf[i] & 15];
  }
  // Wipes the raw bytes in a way the optimizer may not drop, as it could a plain memset before
  // return.
  OPENSSL_cleanse(buf, sizeof buf);
  return out;
}

bool reg_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// True for empty text, so check_host accepts "localhost:" with nothing after the colon.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool bearer_ok(std::optional<std::string_view> authorization, std::string_view token) {
  if (!authorization) return false;
  std::string_view value = *authorization;
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  static constexpr std::string_view prefix = "Bearer ";
  // Equal lengths are a precondition of the comparison below, which reads token.size() bytes from
  // both sides.
  if (value.size() != prefix.size() + token.size()) return false;
  if (value.substr(0, prefix.size()) != prefix) return false;
  return CRYPTO_memcmp(value.data() + prefix.size(), token.data(), token.size()) == 0;
}

// Works from syntax to policy: printable characters, then the split into name and port, then the
// allowed names. "[::1]:8080" splits into "::1" and "8080" and is allowed; a bare "::1" has an
// empty name before its first colon and is Invalid, as is an empty header.
HostCheck check_host(std::optional<std::string_view> host) {
  if (!host) return HostCheck::Missing;
  std::string_view h = *host;
  for (unsigned char c : h)
    if (c != '\t' && (c < 32 || c > 126)) return HostCheck::BadEncoding;
  std::string_view name, port;
  bool has_port = false;
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    if (close == std::string_view::npos) return HostCheck::Invalid;
    name = h.substr(1, close - 1);
    auto rest = h.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return HostCheck::Invalid;
      has_port = true;
      port = rest.substr(1);
    }
    if (name.empty()) return HostCheck::Invalid;
    for (char c : name)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return HostCheck::Invalid;
  } else {
    auto colon = h.find(':');
    name = h.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port = h.substr(colon + 1);
    }
    if (name.empty()) return HostCheck::Invalid;
    for (char c : name)
      if (!reg_name_char(c)) return HostCheck::Invalid;
  }
  // A second colon outside brackets ends up in the port and fails here: "a:1:2" has the port
  // "1:2".
  if (has_port && (!all_digits(port) || port.size() > 5)) return HostCheck::Invalid;
  auto n = lower(name);
  if (n == "localhost" || n == "127.0.0.1" || n == "::1") return HostCheck::Allowed;
  return HostCheck::NotAllowed;
}

Refusal host_refusal(HostCheck check) {
  switch (check) {
    case HostCheck::Missing: return {400, "Bad Request: missing Host header"};
    case HostCheck::Invalid: return {400, "Bad Request: Invalid Host header"};
    case HostCheck::BadEncoding: return {400, "Bad Request: Invalid Host header encoding"};
    case HostCheck::NotAllowed: return {403, "Forbidden: Host header is not allowed"};
    case HostCheck::Allowed: break;
  }
  // Reached only for Allowed, which has nothing to refuse.
  return {200, ""};
}

bool accepts(std::string_view accept, std::string_view media_type) {
  while (!accept.empty()) {
    auto comma = accept.find(',');
    auto item = accept.substr(0, comma);
    // Without a further comma the rest becomes empty, which ends the loop after this item.
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    auto semi = item.find(';');
    if (lower(trim(item.substr(0, semi))) == media_type) return true;
  }
  return false;
}

bool content_type_is(std::string_view content_type, std::string_view media_type) {
  auto semi = content_type.find(';');
  return lower(trim(content_type.substr(0, semi))) == media_type;
}

std::string new_bearer_token() { return random_hex(32); }

std::string new_session_id() { return random_hex(16); }

}  // namespace brivane
