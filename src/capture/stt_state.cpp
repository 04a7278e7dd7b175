/*
 * Stores recorded samples in chunks and ends capture threads, either by firing the stop signal and
 * joining or by detaching.
 */
#include "capture/stt_state.hpp"

#include <algorithm>
#include <cstring>

namespace brivane {

std::size_t SampleChunks::append(const float* samples, std::size_t n, std::size_t limit) {
  // The subtraction is unsigned and would wrap once size_ passes the limit, so that case gives 0.
  n = std::min(n, limit > size_ ? limit - size_ : 0);
  std::size_t done = 0;
  while (done < n) {
    std::size_t offset = size_ % kChunk;
    if (offset == 0 && size_ / kChunk == chunks_.size()) chunks_.push_back(std::make_unique_for_overwrite<float[]>(kChunk));
    // With size_ at 65530, ten samples go in as 6 to fill the current chunk and 4 into a new one.
    std::size_t step = std::min(n - done, kChunk - offset);
    std::memcpy(chunks_[size_ / kChunk].get() + offset, samples + done, step * sizeof(float));
    size_ += step;
    done += step;
  }
  return n;
}

void StopSignal::fire() {
  {
    std::lock_guard lock(mutex_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return fired_; });
}

void release_thread(std::optional<std::thread>& thread) {
  // Destroying a joinable std::thread terminates the program, so it is detached first.
  if (thread && thread->joinable()) thread->detach();
  thread.reset();
}

void end_capture(SttManager& state) {
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(state.mutex);
    if (state.stop_tx) state.stop_tx->fire();
    thread = std::move(state.capture_thread);
    state.capture_thread.reset();
  }
  // Joined after the state lock is released, so a thread that needs that lock to finish is not
  // blocked by this wait.
  if (thread && thread->joinable()) thread->join();
}

SttManager::~SttManager() { end_capture(*this); }

}  // namespace brivane
