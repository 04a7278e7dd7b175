#pragma once
// The command dispatcher: finds a command by name, reads its arguments against its row, runs its
// body (synchronous ones on the command thread, asynchronous ones on the runtime) and answers.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/channel.hpp"

namespace brivane {

class App;

struct Invocation {
  std::string name;
  std::string payload = "{}";  // JSON text of the argument object
  bool bytes_payload = false;  // the page sent raw bytes instead of an object
  bool from_own_page = true;   // false for any other origin: such a call finds no command
  // Turns a channel handle's number into the channel the page made; null when there is none.
  std::function<ChannelPtr(std::uint64_t)> resolve_channel;
  // Answers the call exactly once: ok with a JSON value text, or rejected with a JSON value text.
  std::function<void(bool ok, const std::string& json)> respond;
  // When set, an answer whose value is one plain string comes here as it is, unencoded, instead of
  // through `respond` as JSON.
  std::function<void(std::string text)> respond_string;
};

// Answers the invocation now or later. A name that is no command (or a foreign page's call) is
// rejected with "Command <name> not found".
void dispatch(App& app, Invocation invocation);

}  // namespace brivane
