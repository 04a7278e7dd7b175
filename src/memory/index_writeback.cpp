// Early write-back: sync_file_range(SYNC_FILE_RANGE_WRITE) on the write-ahead log every 100 ms
// until the run ends. It only starts write-back; it waits for nothing and syncs nothing itself.
//
// Only the log: SQLite holds POSIX advisory locks on the database file, and closing any other
// descriptor of that file in this process would drop every one of them. It takes no lock on the log.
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
  // The log is created by the run's first write, so it is opened once it is there.
  int fd = -1;
  const std::string wal = db_path_.string() + "-wal";
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
    lock.unlock();
    if (fd < 0) fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    lock.lock();
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace brivane::memory::indexing
