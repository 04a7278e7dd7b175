// What the reading phase of a run takes in: only regular files, read without waiting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <unistd.h>

#include "memory/index_read.hpp"
#include "support/temp_dir.hpp"
#include "memory_support.hpp"

using namespace brivane::memory;
using namespace brivane::testing;

// The walk saw a regular file, but by the time it is read the entry is a FIFO, a device or a link.
TEST(Admission, AnEntryReplacedSinceTheWalkIsNotWaitedOn) {
  TempDir tmp;
  auto fifo = tmp / "a.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tmp / "b.ts");
  write_file(tmp / "c.ts", "export const c = 1\n");
  auto admit_path = [](const std::filesystem::path& p) {
    indexing::Candidate c;
    c.path = p.string();
    c.name = p.filename().string();
    return admit(c, 1 << 20, 0);
  };
  auto reading = std::async(std::launch::async, [&] { return admit_path(fifo); });
  bool stuck = reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
  if (stuck) {  // free the reader so that the test can fail
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_FALSE(stuck) << "the read waited on a FIFO";
  EXPECT_FALSE(reading.get());
  EXPECT_FALSE(admit_path(tmp / "b.ts"));
  auto c = admit_path(tmp / "c.ts");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->text, "export const c = 1\n");
}
