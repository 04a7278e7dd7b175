#pragma once
// One MCP session of the Streamable HTTP transport: its protocol handler, the event streams of
// its requests (kept for reconnection with Last-Event-Id), its standalone stream and the queue of
// its tool calls.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp/call_cancel.hpp"
#include "mcp/router.hpp"
#include "mcp/server.hpp"

namespace brivane {

class Connection;
using Clock = std::chrono::steady_clock;
// One framed event: its id line (none on streams without ids) and its data lines. The data, which
// may hold a large answer, is written once and shared by the stream that keeps it and the
// connections that send it.
struct EventText {
  std::string id_line;
  std::shared_ptr<const std::string> data;
  std::size_t size() const { return id_line.size() + (data ? data->size() : 0); }
};

// Where the bytes of one event stream go: a connection and the number of the answer it serves.
struct StreamSink {
  std::weak_ptr<Connection> connection;
  std::uint64_t serial = 0;

  // Appends bytes to the stream (none: nothing); `last` ends it. False when the connection is gone.
  bool deliver(EventText event, bool last) const;
  void close() const;
  bool same(const StreamSink& other) const;
};

// The event stream that answers one POST: an event per answered request, numbered from 1 (0 is
// the priming event without data).
struct RequestStream {
  std::uint64_t id = 0;
  std::vector<EventText> events;  // event number = index + 1
  std::size_t open_requests = 0;
  bool finished = false;
  Clock::time_point finished_at;
  std::optional<StreamSink> writer;
  bool resumable = true;  // events carry ids; false when every answer is written at once
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(App& app, std::string id, const ServerOptions& options);

  const std::string& id() const { return id_; }

  // Notes that an event reached the session (restarts the idle time).
  void touch();
  // True when no event reached it for the idle time and no call is running.
  bool expired(Clock::time_point now);
  // When the last event reached it, while no call runs; nothing while one does.
  std::optional<Clock::time_point> idle_since();
  // Drops finished request streams older than the retention time.
  void prune(Clock::time_point now);

  // Answers a request that needs no tool body, at once.
  nlohmann::json answer_inline(const nlohmann::json& request);

  // For a tool call that cannot run: its error answer, found at once.
  std::optional<nlohmann::json> refuse_call(const nlohmann::json& request) const { return handler_.refuse_call(request); }

  // Opens the event stream of a POST that carries `requests` requests; the returned head holds
  // the retry interval and, for clients that resume, the priming event. A stream whose answers
  // are all known at once (`resumable` false) has no event ids: it is written in one go.
  std::shared_ptr<RequestStream> open_stream(StreamSink writer, std::size_t requests, bool resumable,
                                             std::string& head);
  // Records one answer on the stream and sends it to the stream's connection, if any. The
  // response is let go of once written, before it is sent.
  void answer(const std::shared_ptr<RequestStream>& stream, nlohmann::json response);
  // Runs a tool call on the tool pool, at most `queue_capacity` at once; the answer goes to the stream.
  void run_tool_call(const std::shared_ptr<RequestStream>& stream, nlohmann::json request);

  // True when the stream is kept and has something left to send after `last_event`.
  bool can_resume(std::uint64_t stream_id, std::uint64_t last_event);
  // Reconnection: sends the events after `last_event` of the stream to a new connection, which
  // then receives the rest. False when the session keeps no such stream.
  bool resume(std::uint64_t stream_id, std::uint64_t last_event, StreamSink writer);
  // The standalone stream (GET); a new one replaces the one before. False when the session has
  // ended meanwhile (the caller ends the stream).
  bool attach_standalone(StreamSink writer);

  // Ends the session: its connections are closed; answers still coming are dropped. Once it
  // returns, no tool call of this session writes to a connection or starts its body.
  void end();
  bool has_ended();
  // The client gave up on the tool call of this request id: what it waits on is withdrawn and
  // it is not answered.
  void cancel(const nlohmann::json& request_id);

 private:
  void call_done();
  // Counts a request of the stream as done without an answer.
  void drop(const std::shared_ptr<RequestStream>& stream);

  App& app_;
  std::string id_;
  ServerOptions options_;

  std::mutex handler_mutex_;
  AiControlServer handler_;

  std::mutex mutex_;
  bool ended_ = false;
  Clock::time_point last_event_;
  std::uint64_t next_stream_ = 1;
  std::map<std::uint64_t, std::shared_ptr<RequestStream>> streams_;
  std::optional<StreamSink> standalone_;
  std::size_t running_calls_ = 0;
  std::deque<std::function<void()>> waiting_calls_;
  std::map<std::string, std::shared_ptr<CallCancel>> calls_;  // by the request id's JSON text
};

}  // namespace brivane
