// The screenshot file commands through the host: listing, size, the path check, data URLs,
// writes that are whole or nothing, names that never collide, and the folder opener.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "capture/screenshot_files.hpp"
#include "support/file_text.hpp"
#include "support/host_client.hpp"

namespace brivane::testing {
namespace {

namespace fs = std::filesystem;

// The stream closes on return, so the bytes are in the file before the host is asked about it. An
// existing file is replaced.
void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets access and modification time alike. The milliseconds are split for the system call:
// 1,700,000,000,123 becomes 1,700,000,000 s and 123,000,000 ns. The time must not be negative, as
// the nanoseconds would be too. A failed ASSERT leaves only this helper, not the calling test.
void set_mtime_ms(const fs::path& file, std::int64_t ms) {
  struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::string data_url(const std::string& bytes) { return std::string(kPngDataUrlPrefix) + encode_base64(bytes); }

TEST(ScreenshotFiles, ListingAndSize) {
  HostProcess host;
  fs::path dir = host.app_data() / "screenshots";
  // No folder: nothing listed, size 0, and the folder is not made.
  EXPECT_EQ(host.call("list_screenshots").value, Json::array());
  EXPECT_EQ(host.call("get_screenshots_size").value, 0);
  EXPECT_FALSE(fs::exists(dir));

  fs::create_directories(dir);
  std::uint64_t total = 0;
  for (int i = 0; i < 25; ++i) {
    fs::path file = dir / ("screenshot_" + std::to_string(i) + ".png");
    write_bytes(file, std::string(100 + i, 'x'));
    total += 100 + i;
    // The extra 123 ms shows below that created_at keeps its milliseconds instead of whole
    // seconds.
    set_mtime_ms(file, 1'700'000'000'000 + i * 1000 + 123);  // screenshot_24 is the newest
  }
  // These are written now, so they are newer than the dated files and would head the list if the
  // name filter let them through.
  for (const char* other : {"a.PNG", ".hidden.png", "notes.txt", ".png"}) write_bytes(dir / other, "not counted");
  fs::create_directory(dir / "folder.txt");

  auto listed = host.call("list_screenshots");
  ASSERT_TRUE(listed.ok) << listed.error();
  // 25 files match, but the list stops at the 20 newest, numbers 24 down to 5.
  ASSERT_EQ(listed.value.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const Json& info = listed.value[i];
    std::string name = "screenshot_" + std::to_string(24 - i) + ".png";
    EXPECT_EQ(info["filename"], name);
    EXPECT_EQ(info["path"], (dir / name).string());
    EXPECT_EQ(info["created_at"], 1'700'000'000'000 + (24 - i) * 1000 + 123);
  }
  // The record's keys come out in their declared order.
  EXPECT_EQ(screenshot_info_json({"/s/a.png", "a.png", 5}), R"({"path":"/s/a.png","filename":"a.png","created_at":5})");
  // The size covers all 25 pictures, not just the 20 listed: 25 * 100 + (0 + ... + 24) = 2800
  // bytes. The other files do not count.
  EXPECT_EQ(host.call("get_screenshots_size").value, total);
}

TEST(ScreenshotFiles, PathsOutsideTheFolderAreRefused) {
  HostProcess host;
  fs::path data = host.app_data();
  fs::path dir = data / "screenshots";
  fs::create_directories(dir);
  // This sibling's name begins with the folder's own name, so comparing paths as plain text
  // prefixes would wrongly accept it.
  fs::create_directories(data / "screenshots2");
  write_bytes(data / "secret.png", "secret");
  write_bytes(data / "screenshots2" / "x.png", "sibling");
  // The link lies inside the folder but its target does not, so the check has to follow links.
  fs::create_symlink(data / "secret.png", dir / "link.png");
  write_bytes(dir / "screenshot_1.png", "mine");

  const fs::path outside[] = {dir / ".." / "secret.png", data / "secret.png", dir / "link.png",
                              data / "screenshots2" / "x.png", dir, dir / "missing.png"};
  for (const auto& path : outside) {
    // The first pair spells out its type because the braces of the other two give the loop nothing
    // to deduce it from.
    for (auto [cmd, args] : {std::pair<std::string, Json>{"screenshot_data_url", {{"path", path.string()}}},
                             {"delete_screenshot", {{"path", path.string()}}},
                             {"save_annotated_screenshot", {{"path", path.string()}, {"dataUrl", data_url("new")}}}}) {
      auto reply = host.call(cmd, args);
      EXPECT_FALSE(reply.ok) << cmd << " " << path;
    }
  }
  EXPECT_EQ(read_bytes(data / "secret.png"), "secret");
  EXPECT_EQ(read_bytes(data / "screenshots2" / "x.png"), "sibling");
  // The refused delete must leave the link itself as well as its target.
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));

  // Inside, the same three work; the media type is always PNG.
  std::string inside = (dir / "screenshot_1.png").string();
  EXPECT_EQ(host.call("screenshot_data_url", {{"path", inside}}).value, "data:image/png;base64," + encode_base64("mine"));
  EXPECT_TRUE(host.call("delete_screenshot", {{"path", inside}}).ok);
  EXPECT_FALSE(fs::exists(inside));
}

TEST(ScreenshotFiles, Base64IsStrict) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // Unused low bits before the padding must be zero. In "TWF=" the F is 000101 and its last two
  // bits belong to no byte, so the 1 is refused; E is 000100 and passes. With two padding signs
  // four bits are unused: R is 010001 and fails, Q is 010000 and passes.
  const Case cases[] = {
      {"", true, ""},          {"TWFu", true, "Man"},      {"TWE=", true, "Ma"},     {"TQ==", true, "M"},
      {"+/+/", true, "\xfb\xff\xbf"},                       {" TWFu", false, ""},    {"TWFu\n", false, ""},
      {"TWF", false, ""},      {"TW=u", false, ""},        {"T===", false, ""},      {"TWF-", false, ""},
      {"TWF=", false, ""},  // the padding leaves a bit set
      {"TR==", false, ""},   {"====", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    auto error = decode_base64(c.text, out);
    EXPECT_EQ(error.empty(), c.ok) << "'" << c.text << "': " << error;
    // The output is compared only after success; what it holds after an error is left open.
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

TEST(ScreenshotFiles, AnnotatedOverwriteAndNewFromDataUrl) {
  HostProcess host;
  fs::path dir = host.app_data() / "screenshots";
  fs::create_directories(dir);
  fs::path older = dir / "screenshot_1.png", newer = dir / "screenshot_2.png";
  write_bytes(older, "old picture");
  write_bytes(newer, "newer picture");
  // Both times lie far in the past, with the second file newer, so the first can lead the list
  // later only because the save renews its time.
  set_mtime_ms(older, 1'000'000);
  set_mtime_ms(newer, 2'000'000);

  // A JPEG data URL is refused and the file stays byte for byte.
  auto jpeg = host.call("save_annotated_screenshot",
                        {{"path", older.string()}, {"dataUrl", "data:image/jpeg;base64," + encode_base64("jpeg")}});
  EXPECT_EQ(jpeg.error(), "Invalid data URL");
  // The base64 itself is valid here; the line break at its end alone causes the refusal.
  auto spaced = host.call("save_annotated_screenshot", {{"path", older.string()}, {"dataUrl", data_url("x") + "\n"}});
  EXPECT_FALSE(spaced.ok);
  EXPECT_EQ(read_bytes(older), "old picture");

  auto saved = host.call("save_annotated_screenshot", {{"path", older.string()}, {"dataUrl", data_url("annotated")}});
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_EQ(read_bytes(older), "annotated");
  EXPECT_EQ(host.call("list_screenshots").value[0]["filename"], "screenshot_1.png");  // moved to the top

  auto made = host.call("save_screenshot_from_dataurl", {{"dataUrl", data_url("from page")}});
  ASSERT_TRUE(made.ok) << made.error();
  EXPECT_EQ(read_bytes(made.value.get<std::string>()), "from page");
  // The event carries the same path as the reply.
  EXPECT_EQ(*host.wait_event("screenshot-saved"), made.value);
  // Nothing is left beside it: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

  for (const char* cmd : {"get_temp_screenshot_path", "get_temp_screenshot_data_url"})
    EXPECT_EQ(host.call(cmd).error(), "No temp screenshot available");
}

TEST(ScreenshotFiles, NewNamesNeverReplaceAFile) {
  TempDir dir;
  // Every name of the next two seconds is taken: the save moves past them.
  std::uint64_t now = clock_ms();
  // File names are built from the millisecond clock, so this takes 2000 names in a row, starting
  // at or before the moment of the save.
  for (std::uint64_t ms = now; ms < now + 2000; ++ms) write_bytes(dir / screenshot_file_name(ms), "taken");
  fs::path made;
  // The writer gets the open descriptor and answers an empty text for success or the reason for
  // failure.
  auto error = save_new_screenshot(dir.path(), [](int fd) { return ::write(fd, "new", 3) == 3 ? "" : "short"; }, made);
  ASSERT_EQ(error, "");
  // Comparing as text orders the names by time because their millisecond numbers have the same
  // count of digits. The save may start later than now + 2000, hence "at least".
  EXPECT_GE(made.filename().string(), screenshot_file_name(now + 2000));
  EXPECT_EQ(read_bytes(made), "new");
  for (std::uint64_t ms = now; ms < now + 2000; ms += 97) EXPECT_EQ(read_bytes(dir / screenshot_file_name(ms)), "taken");

  // A failed write leaves nothing behind.
  std::size_t before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  error = save_new_screenshot(dir.path(), [](int) { return std::string("disk full"); }, made);
  EXPECT_EQ(error, "disk full");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), static_cast<long>(before));
}

TEST(ScreenshotFiles, WriteFailingPartWayLeavesTheOldFileWhole) {
  // The host runs with a file size limit and SIGXFSZ ignored (which stays ignored across exec):
  // a write past the limit fails part-way with EFBIG.
  struct rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Only the soft limit is lowered; the hard one stays, so the old value can be put back.
  struct rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::unique_ptr<HostProcess> host;
  // The exception is held back so that the limit and the signal handler are restored for this test
  // process in any case; the ASSERT after them reports the failed start. The host, already
  // started, keeps the small limit.
  try {
    host = std::make_unique<HostProcess>();
  } catch (...) {
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(host);

  fs::path dir = host->app_data() / "screenshots";
  fs::create_directories(dir);
  fs::path file = dir / "screenshot_5.png";
  // The old file's 40 KiB fit under the 64 KiB limit, while the 200 KiB written below do not. An
  // overwrite in place would have destroyed the old content before failing.
  std::string original(40 * 1024, 'o');
  write_bytes(file, original);
  std::string big(200 * 1024, 'b');
  auto annotated = host->call("save_annotated_screenshot", {{"path", file.string()}, {"dataUrl", data_url(big)}});
  EXPECT_FALSE(annotated.ok);
  EXPECT_EQ(read_bytes(file), original);
  auto made = host->call("save_screenshot_from_dataurl", {{"dataUrl", data_url(big)}});
  EXPECT_FALSE(made.ok);
  // The system's text for EFBIG is "File too large", so this proves that the limit stopped the
  // write and not some earlier check.
  EXPECT_NE(made.error().find("too large"), std::string::npos) << made.error();
  std::size_t entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  EXPECT_EQ(entries, 1u);  // the old file only: no half file, no temporary file
}

TEST(ScreenshotFiles, OpenFolderStartsTheOpenerWithTheFolder) {
  TempDir bin;
  fs::path record = bin / "opened.txt";
  write_bytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() + ".tmp'\nmv '" + record.string() +
                                    ".tmp' '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The test's folder comes first so that its opener is found before a real one; the rest of PATH
  // stays because the script needs mv.
  HostProcess host({{"PATH", bin.path().string() + ":" + std::getenv("PATH")}});
  auto opened = host.call("open_screenshots_folder");
  ASSERT_TRUE(opened.ok) << opened.error();
  fs::path dir = host.app_data() / "screenshots";
  EXPECT_TRUE(fs::is_directory(dir));  // made before the opener starts
  // The reply may come before the opener has finished, so this waits for the record, up to 200 *
  // 25 ms = 5 s.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // A single bar at the end proves that the folder was passed as exactly one argument.
  EXPECT_EQ(read_bytes(record), dir.string() + "|");

  // With no opener to be found on PATH, the command must fail with the system's error instead of
  // claiming success.
  HostProcess without(std::map<std::string, std::string>{{"PATH", "/nonexistent"}});
  auto missing = without.call("open_screenshots_folder");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("os error"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace brivane::testing
