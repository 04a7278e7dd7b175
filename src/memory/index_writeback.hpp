#pragma once
// Early write-back for a big indexing run: while the run writes, a helper thread asks the kernel
// every so often to start writing the new pages to disk, so that the sync at the commit finds
// little left to write. Durability stays as it was: only the moment the disk gets the pages
// changes, never which syncs are made.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace brivane::memory::indexing {

class EarlyWriteback {
 public:
  // Where the run's pages go: the write-ahead log, or (with a rollback journal) the database file.
  enum class Target { Log, Database };

  EarlyWriteback(const std::filesystem::path& db_path, Target target);
  ~EarlyWriteback();
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;

 private:
  void loop();

  std::filesystem::path db_path_;
  Target target_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace brivane::memory::indexing
