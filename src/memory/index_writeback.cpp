// Early write-back: sync_file_range(SYNC_FILE_RANGE_WRITE) on the file the run's pages go to,
// every 100 ms until the run ends. It only starts write-back; it waits for nothing and syncs
// nothing itself.
//
// The log is opened here: SQLite takes no lock on it. The database file is never opened or closed
// here: SQLite holds POSIX advisory locks on it, and closing any other descriptor of that file in
// this process would drop every one of them. The write-back uses a descriptor SQLite already holds
// on it, found through /proc/self/fd and checked again before each use (on another file, starting
// its write-back would be harmless all the same).
#include "memory/index_writeback.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace brivane::memory::indexing {

namespace {

bool same_file(int fd, const struct stat& file) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

// A descriptor this process holds on the file, or -1.
int held_descriptor_of(const struct stat& file) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    if (same_file(static_cast<int>(fd), file)) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

EarlyWriteback::EarlyWriteback(const std::filesystem::path& db_path, Target target)
    : db_path_(db_path), target_(target) {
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
  bool owned = target_ == Target::Log;
  struct stat database {};
  if (!owned && ::stat(db_path_.c_str(), &database) != 0) return;
  const std::string wal = db_path_.string() + "-wal";
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
    lock.unlock();
    if (owned) {
      if (fd < 0) fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC);
    } else if (fd < 0 || !same_file(fd, database)) {
      fd = held_descriptor_of(database);
    }
    if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    lock.lock();
  }
  if (owned && fd >= 0) ::close(fd);
}

}  // namespace brivane::memory::indexing
