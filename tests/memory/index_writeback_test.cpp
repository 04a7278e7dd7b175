// Early write-back of a run with a rollback journal: it works through SQLite's own descriptor of
// the database file, so SQLite's locks on that file hold all along (closing any other descriptor
// of the file in this process would drop every one of them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "memory/index_writeback.hpp"
#include "support/temp_dir.hpp"

using namespace brivane::memory::indexing;
using namespace brivane::testing;

namespace {

// Whether this process holds a lock on the file, as another process sees it.
bool this_process_holds_a_lock_on(const std::string& path) {
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file, SQLite's lock bytes included
    bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid == parent;
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(EarlyWriteback, TheDatabasesLocksOutlastItsWriteback) {
  TempDir dir;
  const std::string path = (dir / "index.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE;CREATE TABLE t(x);BEGIN IMMEDIATE;INSERT INTO t VALUES(1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(this_process_holds_a_lock_on(path));
  {
    EarlyWriteback writeback(path, EarlyWriteback::Target::Database);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));  // several rounds
  }
  EXPECT_TRUE(this_process_holds_a_lock_on(path)) << "the writer's locks were dropped";
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(this_process_holds_a_lock_on(path));
  sqlite3_close(db);
}
