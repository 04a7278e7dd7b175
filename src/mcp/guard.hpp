#pragma once
// The checks in front of the MCP endpoint: the bearer token, the Host header and the media types
// of a request.
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

// True when the Authorization value is exactly "Bearer " and the token. The token bytes are
// compared in constant time.
bool bearer_ok(std::optional<std::string_view> authorization, std::string_view token);

enum class HostCheck { Allowed, Missing, Invalid, BadEncoding, NotAllowed };

// The Host header (or the request's authority): brackets around an IPv6 address removed, lower
// case, port ignored; allowed are "localhost", "127.0.0.1" and "::1".
HostCheck check_host(std::optional<std::string_view> host);

// The status line text and body of a refused Host.
struct Refusal {
  unsigned status;
  const char* body;
};
Refusal host_refusal(HostCheck check);

// True when a comma-separated Accept value names this media type (parameters ignored).
bool accepts(std::string_view accept, std::string_view media_type);
// True when the Content-Type's media type (before any parameter) is this one.
bool content_type_is(std::string_view content_type, std::string_view media_type);

// 64 lower-case hex characters from 32 bytes of the system's secure random source; empty when
// the source fails.
std::string new_bearer_token();
// A random session id (32 hex characters).
std::string new_session_id();

}  // namespace brivane
