// The approval broker: a risky agent action waits here for the user's one-time answer.
#include "mcp/mcp_state.hpp"

#include "mcp/call_cancel.hpp"
#include "mcp/tool_support.hpp"

namespace brivane {

// Blocks the calling thread until the user answers, the call is cancelled or limit_ runs out. Null
// means approved; otherwise the text says why the action must not run.
std::optional<std::string> ApprovalBroker::request(App& app, const std::string& title, const std::string& detail) {
  auto id = new_item_id("approval");
  auto reply = std::make_shared<Reply>();
  {
    std::lock_guard lock(mutex_);
    // Stored before the event goes out, so that an answer coming straight back finds its entry.
    pending_[id] = reply;
  }
  // A call the client gave up on (or whose session ended) must never run later: its approval is
  // withdrawn then.
  auto* call = current_call();
  if (call && !call->on_cancel([this, id] { withdraw(id); })) {
    // on_cancel() kept no hook because the call was already cancelled, so the entry is taken out
    // here.
    withdraw(id);
    return "The request was cancelled";
  }

  OrderedJson payload;
  payload["id"] = id;
  payload["title"] = title;
  payload["detail"] = detail;
  emit_record(app, "mcp-approval-requested", payload);

  bool answered;
  bool approved = false;
  {
    std::unique_lock lock(reply->mutex);
    // The predicate is tested before sleeping, so an answer or a withdrawal that came before this
    // wait is not lost.
    answered = reply->ready.wait_for(lock, limit_, [&] { return reply->answer.has_value() || reply->withdrawn; });
    if (reply->withdrawn) {
      lock.unlock();
      if (call) call->clear();
      return "The request was cancelled";
    }
    if (answered)
      approved = *reply->answer;
    else
      reply->gave_up = true;  // a later resolve() finds this and answers false
  }
  if (call) call->clear();
  if (!answered) {
    // The reply's lock is released by now. No method here holds both locks at once, so they cannot
    // deadlock each other.
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it != pending_.end() && it->second == reply) pending_.erase(it);
    return "Approval timed out";
  }
  if (!approved) return "The user rejected this action";
  return std::nullopt;
}

// True only for the one answer that counts: an unknown id, a second answer or one after the
// timeout gives false.
bool ApprovalBroker::resolve(const std::string& id, bool approved) {
  std::shared_ptr<Reply> reply;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    reply = std::move(it->second);
    pending_.erase(it);
  }
  {
    std::lock_guard lock(reply->mutex);
    if (reply->gave_up || reply->answer) return false;
    reply->answer = approved;
  }
  reply->ready.notify_all();
  return true;
}

void ApprovalBroker::withdraw(const std::string& id) {
  std::shared_ptr<Reply> reply;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    // Whichever of resolve() and withdraw() takes the entry out of the map first settles the
    // request; the other finds nothing.
    if (it == pending_.end()) return;
    reply = std::move(it->second);
    pending_.erase(it);
  }
  {
    std::lock_guard lock(reply->mutex);
    if (reply->answer) return;
    reply->withdrawn = true;
    reply->gave_up = true;
  }
  reply->ready.notify_all();
}

std::size_t ApprovalBroker::pending_count() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace brivane
