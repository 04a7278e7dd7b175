#pragma once
// Carries the ordered byte channels to the program's pages: a WebSocket server on 127.0.0.1 (port
// chosen by the system) that only the program's own page can open. The page proves itself with a
// per-run secret in the request path; the Origin and Host headers must be the program's own.
//
// Frames (integers u32 little endian): native -> page binary, one or more channel messages, each
// [channel id][length][bytes]; page -> native binary acknowledgements, one or more
// [channel id][bytes consumed]. The page's first message is the text
// "hello <session>"; the server answers "ready" once channels of that session can be resolved.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/channel.hpp"

namespace brivane {

class ChannelServer {
 public:
  // `origin` is the page origin allowed to connect; `window_bytes` bounds each channel's bytes in
  // flight that the page has not acknowledged yet.
  ChannelServer(std::string secret, std::string origin, std::size_t window_bytes = 1 << 20);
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
