#pragma once
// The sign-in loopback listener: a one-shot HTTP responder on 127.0.0.1 that carries the account
// service's browser redirect (a one-time token or an error) back into the program as the event
// "auth-callback".
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace brivane {

class App;

// The fixed answer to every request: status line, headers and the "Signed in" page.
const std::string& signed_in_response();

// The request target of what one read returned: the second white-space separated field of the
// first line, or "/" when there is none. Invalid UTF-8 is replaced with U+FFFD.
std::string request_target(std::string_view request_bytes);

// True when the target carries the browser's result (plain, case-sensitive "ott=" or "error=").
bool is_callback_target(std::string_view target);

// How long a connection may take to send its request before it counts as empty (connections are
// served side by side, so an idle one holds back no other), and how long a listener waits for
// its callback before it closes.
inline constexpr std::chrono::seconds kAuthReadTimeout{5};
inline constexpr std::chrono::minutes kAuthListenerLifetime{10};

struct LoopbackStart {
  std::uint16_t port = 0;
  std::string error;  // the system's message when the listener could not be started
};

// Binds a listener to 127.0.0.1 on a port the system chooses and serves it on a thread of its
// own until a callback arrives, accepting fails or its lifetime runs out.
LoopbackStart start_auth_loopback(App& app, std::chrono::milliseconds lifetime = kAuthListenerLifetime);

}  // namespace brivane
