// The sign-in listener's request: any bytes a local process sends to the loopback port. Each input
// is sent to a real listener; the answer is always the fixed page, and a request whose target
// carries the browser's result gives exactly one "auth-callback" event whose payload is a JSON
// string holding the listener's address and that target.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz_app.hpp"
#include "shell/app_data.hpp"
#include "shell/auth_loopback.hpp"

using namespace brivane;

namespace {

std::uint16_t listener_port = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& app = fuzz::FuzzApp::get();
  // The listener reads one piece of at most 8192 bytes; longer inputs add nothing.
  std::string_view bytes(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 8192));

  std::string target = request_target(bytes);
  FUZZ_CHECK(valid_utf8(target), target);
  FUZZ_CHECK(!target.empty(), bytes);
  bool callback = is_callback_target(target);

  if (listener_port == 0) {
    auto started = start_auth_loopback(*app.app, std::chrono::minutes(60));
    FUZZ_CHECK(started.error.empty(), started.error);
    listener_port = started.port;
  }
  std::string reply = fuzz::loopback_exchange(listener_port, bytes, std::chrono::seconds(20));
  FUZZ_CHECK(reply == signed_in_response(), reply);

  // The event is sent before the connection closes.
  auto event = app.desktop.wait_event("auth-callback", std::chrono::milliseconds(0));
  if (callback) {
    FUZZ_CHECK(event.has_value(), bytes);
    auto payload = nlohmann::json::parse(*event, nullptr, false);
    auto expected = "http://127.0.0.1:" + std::to_string(listener_port) + target;
    FUZZ_CHECK(payload.is_string() && payload.get<std::string>() == expected, *event);
    FUZZ_CHECK(!app.desktop.wait_event("auth-callback", std::chrono::milliseconds(0)), bytes);
    listener_port = 0;  // the listener is done
  } else {
    FUZZ_CHECK(!event.has_value(), bytes);
  }
  return 0;
}
