#pragma once
// Carries the ordered byte channels to the program's pages: a WebSocket server on 127.0.0.1 (port
// chosen by the system) that only the program's own page can open. The page proves itself with a
// per-run secret in the request path; the Origin and Host headers must be the program's own.
//
// Frames (integers u32 little endian): native -> page binary, one or more channel messages, each
// [channel id][length][bytes]; page -> native binary acknowledgements, one or more
// [channel id][bytes consumed]. The page's first message is the text
// "hello <session>"; the server answers "ready" once channels of that session can be resolved.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/channel.hpp"

namespace brivane {

struct ChannelServerOptions {
  // Each channel's bound on bytes sent and not yet acknowledged by the page: large enough to keep
  // the socket, the web view's network process and the page busy at once.
  std::size_t window_bytes = 4 << 20;
  // Messages queued while the socket is busy are packed into frames of up to this size (a larger
  // message goes alone): the web view pays a fixed cost per frame.
  std::size_t frame_bytes = 1 << 20;
  // While output streams, a frame smaller than a quarter of frame_bytes waits up to this long for
  // more messages; 0 sends every frame at once.
  std::chrono::microseconds hold{5000};
};

class ChannelServer {
 public:
  using Options = ChannelServerOptions;

  // `origin` is the page origin allowed to connect.
  ChannelServer(std::string secret, std::string origin, Options options = {});
  ~ChannelServer();
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;

  // Starts listening; the error text when it cannot.
  std::string start();
  std::uint16_t port() const;

  // The channel `id` of the page connected as `session`; null when no such page is connected.
  ChannelPtr channel(const std::string& session, std::uint64_t id);

 struct Impl;  // internal

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace brivane
