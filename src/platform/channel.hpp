#pragma once
// An ordered byte channel from a command to the page that made it (terminal output).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace brivane {

class Channel {
 public:
  virtual ~Channel() = default;

  // Sends one message, in order after the ones before it. Blocks while the receiver holds its
  // limit of unconsumed bytes, so a fast sender waits instead of growing memory. Returns false
  // once the receiver is gone; nothing sent after that arrives.
  virtual bool send(const std::uint8_t* data, std::size_t size) = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace brivane
