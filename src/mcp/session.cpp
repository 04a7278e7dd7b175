// MCP sessions: request streams with their kept events, the standalone stream, the tool-call queue.
#include "mcp/session.hpp"

#include "mcp/connection.hpp"
#include "mcp/tool_pool.hpp"
#include "mcp/tool_support.hpp"
#include "shell/json_describe.hpp"

namespace brivane {

bool StreamSink::deliver(EventText event, bool last) const {
  auto c = connection.lock();
  if (!c) return false;
  c->deliver(serial, std::move(event), last);
  return true;
}

void StreamSink::close() const {
  if (auto c = connection.lock()) c->close();
}

bool StreamSink::same(const StreamSink& other) const {
  return serial == other.serial && !connection.owner_before(other.connection) &&
         !other.connection.owner_before(connection);
}

Session::Session(App& app, std::string id, const ServerOptions& options)
    : app_(app), id_(std::move(id)), options_(options), handler_(app), last_event_(Clock::now()) {}

void Session::touch() {
  std::lock_guard lock(mutex_);
  last_event_ = Clock::now();
}

bool Session::expired(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return running_calls_ == 0 && now - last_event_ > options_.idle_timeout;
}

std::optional<Clock::time_point> Session::idle_since() {
  std::lock_guard lock(mutex_);
  if (running_calls_ > 0) return std::nullopt;
  return last_event_;
}

void Session::prune(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (it->second->finished && now - it->second->finished_at > options_.retention)
      it = streams_.erase(it);
    else
      ++it;
  }
}

nlohmann::json Session::answer_inline(const nlohmann::json& request) {
  // Only initialize changes the handler's state; other requests of the session run side by side.
  std::unique_lock lock(handler_mutex_, std::defer_lock);
  if (request.at("method") == "initialize") lock.lock();
  try {
    return handler_.handle_request(request);
  } catch (const std::exception& e) {
    return nlohmann::json{{"jsonrpc", "2.0"},
                          {"id", request.at("id")},
                          {"error", {{"code", kInternalError}, {"message", e.what()}}}};
  }
}

std::shared_ptr<RequestStream> Session::open_stream(StreamSink writer, std::size_t requests, bool resumable,
                                                    std::string& head) {
  std::string version;
  {
    std::lock_guard lock(handler_mutex_);
    version = handler_.protocol_version();
  }
  std::lock_guard lock(mutex_);
  auto stream = std::make_shared<RequestStream>();
  stream->id = next_stream_++;
  stream->open_requests = requests;
  stream->writer = std::move(writer);
  stream->resumable = resumable;
  // A stream opened after the session ended is not kept; its answers close it (answer()).
  if (resumable && !ended_) streams_[stream->id] = stream;
  head = "retry: " + std::to_string(options_.retry_interval.count()) + "\n";
  // Clients of the newer protocol resume a broken stream from the priming event's id; older
  // ones would take its empty data for a message.
  if (resumable && version >= "2025-11-25") head += "id: " + std::to_string(stream->id) + "-0\ndata: \n";
  head += "\n";
  return stream;
}

void Session::answer(const std::shared_ptr<RequestStream>& stream, nlohmann::json response) {
  // The event's data is written once, where it stays, and the response goes before it is sent:
  // a large answer (a diff) is held as a value and as text only while it is written.
  std::string data = "data: ";
  write_json_text(data, response, -1, 2);
  data += "\n\n";
  response = nullptr;
  EventText event{{}, std::make_shared<const std::string>(std::move(data))};
  std::lock_guard lock(mutex_);
  if (ended_) {
    // Answers of an ended session are dropped. end() has let go of the writers of the streams it
    // knew, so a tool call finishing after the server stopped touches no connection; a stream
    // it did not know (opened while the session ended) is still on its connection's strand and
    // ends with its connection.
    if (stream->writer) {
      stream->writer->close();
      stream->writer.reset();
    }
    return;
  }
  last_event_ = Clock::now();
  auto number = stream->events.size() + 1;
  if (stream->resumable) event.id_line = "id: " + std::to_string(stream->id) + "-" + std::to_string(number) + "\n";
  stream->events.push_back(event);
  if (stream->open_requests > 0) --stream->open_requests;
  if (stream->open_requests == 0) {
    stream->finished = true;
    stream->finished_at = Clock::now();
  }
  if (stream->writer) {
    stream->writer->deliver(std::move(event), stream->finished);
    if (stream->finished) stream->writer.reset();
  }
}

void Session::run_tool_call(const std::shared_ptr<RequestStream>& stream, nlohmann::json request) {
  auto self = shared_from_this();
  auto key = request.at("id").dump();
  auto token = std::make_shared<CallCancel>();
  auto job = [self, stream, token, key, request = std::move(request)] {
    if (self->has_ended()) return self->call_done();  // the server stopped before the call began
    nlohmann::json response;
    if (!token->cancelled()) {
      CurrentCallScope current(token.get());
      try {
        // Tool bodies share nothing of the handler's state; no lock is held while they run.
        response = self->handler_.handle_request(request);
      } catch (const std::exception& e) {
        response = nlohmann::json{{"jsonrpc", "2.0"},
                                  {"id", request.at("id")},
                                  {"error", {{"code", kInternalError}, {"message", e.what()}}}};
      }
    }
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->calls_.find(key);
      if (it != self->calls_.end() && it->second == token) self->calls_.erase(it);
    }
    if (token->cancelled())
      self->drop(stream);  // the client gave up on it: no answer
    else
      self->answer(stream, std::move(response));
    self->call_done();
  };
  {
    std::lock_guard lock(mutex_);
    if (ended_) {
      if (stream->writer) {
        stream->writer->close();
        stream->writer.reset();
      }
      return;
    }
    calls_[key] = token;
    if (running_calls_ >= options_.queue_capacity) {
      waiting_calls_.push_back(std::move(job));
      return;
    }
    ++running_calls_;
  }
  tool_pool().post(std::move(job));
}

void Session::cancel(const nlohmann::json& request_id) {
  std::shared_ptr<CallCancel> token;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(request_id.dump());
    if (it == calls_.end()) return;
    token = it->second;
  }
  token->cancel();
}

void Session::drop(const std::shared_ptr<RequestStream>& stream) {
  std::lock_guard lock(mutex_);
  if (stream->open_requests > 0) --stream->open_requests;
  if (stream->open_requests > 0 || stream->finished) return;
  stream->finished = true;
  stream->finished_at = Clock::now();
  if (stream->writer) {
    stream->writer->deliver({}, true);
    stream->writer.reset();
  }
}

bool Session::has_ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

void Session::call_done() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    last_event_ = Clock::now();
    if (waiting_calls_.empty()) {
      --running_calls_;
      return;
    }
    next = std::move(waiting_calls_.front());
    waiting_calls_.pop_front();
  }
  tool_pool().post(std::move(next));
}

bool Session::can_resume(std::uint64_t stream_id, std::uint64_t last_event) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream_id);
  if (ended_ || it == streams_.end()) return false;
  return !it->second->finished || last_event < it->second->events.size();
}

bool Session::resume(std::uint64_t stream_id, std::uint64_t last_event, StreamSink writer) {
  std::optional<StreamSink> replaced;
  {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(stream_id);
    if (ended_ || it == streams_.end()) return false;
    last_event_ = Clock::now();
    auto& stream = *it->second;
    if (stream.writer && !stream.writer->same(writer)) replaced = stream.writer;
    stream.writer.reset();
    std::size_t total = stream.events.size();
    for (std::size_t i = last_event; i < total; ++i) writer.deliver(stream.events[i], stream.finished && i + 1 == total);
    if (stream.finished) {
      if (last_event >= total) writer.deliver({}, true);
    } else {
      stream.writer = writer;
    }
  }
  if (replaced) replaced->close();
  return true;
}

bool Session::attach_standalone(StreamSink writer) {
  std::optional<StreamSink> replaced;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    last_event_ = Clock::now();
    replaced = std::move(standalone_);
    standalone_ = std::move(writer);
  }
  if (replaced) replaced->close();
  return true;
}

void Session::end() {
  std::vector<StreamSink> writers;
  std::map<std::string, std::shared_ptr<CallCancel>> calls;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    calls.swap(calls_);
    if (standalone_) writers.push_back(*standalone_);
    standalone_.reset();
    for (auto& [id, stream] : streams_) {
      if (stream->writer) writers.push_back(*stream->writer);
      stream->writer.reset();  // tool calls still running hold the stream, not its connection
    }
    streams_.clear();
    waiting_calls_.clear();
  }
  for (const auto& w : writers) w.close();
  // Calls still waiting (for an approval) must not run once nobody can receive their answer.
  for (auto& [key, call] : calls) call->cancel();
}

}  // namespace brivane
