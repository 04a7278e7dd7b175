#include "capture/stt_state.hpp"

#include <algorithm>
#include <cstring>

namespace brivane {

std::size_t SampleChunks::append(const float* samples, std::size_t n, std::size_t limit) {
  n = std::min(n, limit > size_ ? limit - size_ : 0);
  std::size_t done = 0;
  while (done < n) {
    std::size_t offset = size_ % kChunk;
    if (offset == 0 && size_ / kChunk == chunks_.size()) chunks_.push_back(std::make_unique_for_overwrite<float[]>(kChunk));
    std::size_t step = std::min(n - done, kChunk - offset);
    std::memcpy(chunks_[size_ / kChunk].get() + offset, samples + done, step * sizeof(float));
    size_ += step;
    done += step;
  }
  return n;
}

std::vector<float> SampleChunks::take_all() {
  std::vector<float> out;
  out.reserve(size_);
  for (auto& chunk : chunks_) {
    out.insert(out.end(), chunk.get(), chunk.get() + std::min(kChunk, size_ - out.size()));
    chunk.reset();
  }
  chunks_.clear();
  size_ = 0;
  return out;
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
  if (thread && thread->joinable()) thread->detach();
  thread.reset();
}

SttManager::~SttManager() {
  if (stop_tx) stop_tx->fire();
  if (capture_thread && capture_thread->joinable()) capture_thread->join();
}

}  // namespace brivane
