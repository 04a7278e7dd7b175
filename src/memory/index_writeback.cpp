// Early write-back: sync_file_range(SYNC_FILE_RANGE_WRITE) on the write-ahead log and the database
// file every 100 ms until the run ends. It only starts write-back; it waits for nothing and syncs
// nothing itself.
#include "memory/index_writeback.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace brivane::memory::indexing {

EarlyWriteback::EarlyWriteback(const std::filesystem::path& db_path) : db_path_(db_path) {
  thread_ = std::thread([this] { loop(); });
}

EarlyWriteback::~EarlyWriteback() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void EarlyWriteback::loop() {
  // The log is created by the run's first write, so the files are opened when they are there.
  int fds[2] = {-1, -1};
  const std::string paths[2] = {db_path_.string() + "-wal", db_path_.string()};
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
    lock.unlock();
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) fds[i] = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fds[i] >= 0) ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    lock.lock();
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

}  // namespace brivane::memory::indexing
