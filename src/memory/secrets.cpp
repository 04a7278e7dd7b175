#include "memory/secrets.hpp"

#include <string>

#include "memory/text_utf8.hpp"

namespace brivane::memory {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive (ASCII) search for an upper-case needle.
bool contains_upper(std::string_view text, std::string_view needle) {
  if (needle.empty() || text.size() < needle.size()) return false;
  // The needles begin with "-----": find those runs, then compare the rest.
  size_t from = 0;
  for (;;) {
    auto at = text.find(needle.substr(0, 5), from);
    if (at == std::string_view::npos || text.size() - at < needle.size()) return false;
    size_t k = 5;
    while (k < needle.size() && upper(text[at + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
    from = at + 1;
  }
}

constexpr std::string_view kPrivateKeyMarkers[] = {"-----BEGIN PRIVATE KEY-----",
                                                   "-----BEGIN RSA PRIVATE KEY-----"};
constexpr std::string_view kTokenPrefixes[] = {"AKIA", "ghp_", "sk-proj-"};
constexpr std::string_view kSecretKeyEndings[] = {"API_KEY", "ACCESS_TOKEN", "AUTH_TOKEN", "CLIENT_SECRET",
                                                  "PRIVATE_KEY"};

bool secret_assignment(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  auto key = ascii_upper(trim(line.substr(0, eq)));
  auto value = trim(line.substr(eq + 1));
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  if (value.size() < 20 || key.size() < 7) return false;
  bool ending = false;
  for (auto e : kSecretKeyEndings) ending = ending || std::string_view(key).ends_with(e);
  if (!ending) return false;
  return value.find("process.env") == std::string_view::npos && value.find("${") == std::string_view::npos;
}

}  // namespace

bool has_secret_assignment(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    auto line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line without '=' cannot be an assignment: skip the rest of the work for it.
    if (line.find('=') != std::string_view::npos && secret_assignment(line)) return true;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return false;
}

bool looks_like_secret_file(std::string_view file_name, std::string_view text) {
  std::string name = ascii_lower(file_name);
  if (!name.empty()) {
    if (name == ".env" || name.starts_with(".env.")) return true;
    if (name.size() >= 4 && (name.ends_with(".pem") || name.ends_with(".key"))) return true;
    if (name.find("credentials") != std::string::npos || name.find("secret") != std::string::npos) return true;
  }
  for (auto marker : kPrivateKeyMarkers)
    if (contains_upper(text, marker)) return true;
  for (auto prefix : kTokenPrefixes)
    if (text.find(prefix) != std::string_view::npos) return true;
  return has_secret_assignment(text);
}

}  // namespace brivane::memory
