// The file access commands through the headless host, on temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "shell/app_data.hpp"
#include "support/host_client.hpp"

using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// Checks folder listing, search, reading and writing against real files: a test builds a tree in a
// temporary folder, sends commands to a host process and compares the replies, error texts
// included, with what the tree must give. The helpers here touch the disk directly, so set-up and
// the check of written bytes do not depend on the commands under test. The last two tests differ:
// one calls the atomic write in this process to run it under another user id, the other reads from
// a second thread while the host replaces the file.
void put(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, so a symlink reports itself and not its target; the link checks after a write rely
// on that. If the call fails, the zeroed struct gives 0, which is no file type.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

// Keeps the order of the list, so comparing the result checks sorting as well as content.
Json names(const Json& list, const char* key = "name") {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(e[key]);
  return out;
}

}  // namespace

TEST(FileAccess, ListingSortsFoldersFirstAndSkipsExactNamesOnly) {
  TempDir dir;
  for (auto f : {"b.txt", "A.txt", "\xc3\x89t\xc3\xa9.md", "eb.md", "a\\b.txt", "Thumbs.db", ".DS_Store", "bad\xff.txt"})
    put(dir / f);
  // Pairs that differ only in case: "node_modules" and "dist" are skipped, "Node_Modules" and
  // "Dist" must be listed. This needs a case-sensitive file system.
  for (auto d : {"src", "node_modules", "Node_Modules", "Dist", "dist", ".git", "__pycache__"})
    fs::create_directories(dir / d);
  fs::create_directory_symlink(dir / "src", dir / "src-link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);

  HostProcess host;
  auto listed = host.call("read_dir", {{"path", dir.path().string()}});
  ASSERT_TRUE(listed.ok) << listed.error();
  // Folders first; names lower-cased in full Unicode and compared as UTF-8 bytes ("é" after "e").
  EXPECT_EQ(names(listed.value), Json({"Dist", "Node_Modules", "src", "A.txt", "a\\b.txt", "b.txt",
                                       "bad\xef\xbf\xbd.txt", "eb.md", "pipe", "src-link", "\xc3\x89t\xc3\xa9.md"}));
  for (const auto& e : listed.value) {
    // The link to a folder and the pipe count as non-folders, which is why both sort among the
    // files above.
    bool folder = e["name"] == "Dist" || e["name"] == "Node_Modules" || e["name"] == "src";
    EXPECT_EQ(e["is_dir"], folder) << e;
  }
  // "\" is a character of a name on this system: joined with "/", kept as it is.
  EXPECT_EQ(listed.value[4]["path"], dir.path().string() + "/a\\b.txt");
  // A trailing slash in the request must not be doubled in the paths of the entries.
  EXPECT_EQ(host.call("read_dir", {{"path", dir.path().string() + "/"}}).value[0]["path"],
            dir.path().string() + "/Dist");

  EXPECT_EQ(host.call("read_dir", {{"path", (dir / "b.txt").string()}}).error(), "Not a directory (os error 20)");
  EXPECT_EQ(host.call("read_dir", {{"path", (dir / "missing").string()}}).error(),
            "No such file or directory (os error 2)");
}

TEST(FileAccess, SearchWalksDepthFirstSkipsListedNamesAndNeverEntersLinks) {
  TempDir dir;
  put(dir / "readme.md");
  put(dir / "README.txt");
  put(dir / "src" / "a.ts");
  put(dir / "src" / "app.tsx");
  put(dir / "src" / "deep" / "main.rs");
  put(dir / "node_modules" / "ramda.js");
  put(dir / "Node_Modules" / "kept.js");
  put(dir / "odd\\name.txt");
  put(dir / "bad\xff-r.txt");
  fs::create_directory_symlink(dir.path(), dir / "loop-r");  // a cycle the walk must not follow
  put(dir / "other" / "main-1.txt");

  HostProcess host;
  // A null limit is left out of the request, so the host's default applies.
  auto search = [&](const std::string& query, Json limit = nullptr) {
    Json args = {{"root", dir.path().string()}, {"query", query}};
    if (!limit.is_null()) args["limit"] = limit;
    auto r = host.call("search_files", args);
    EXPECT_TRUE(r.ok) << r.error();
    return r.value;
  };
  // The sort example: by lower-cased rel; "r" also matches "src/a.ts" through its folder.
  Json sorted = {"bad\xef\xbf\xbd-r.txt", "loop-r", "other/main-1.txt", "readme.md",
                 "README.txt", "src/a.ts", "src/app.tsx", "src/deep/main.rs"};
  // Folders are not results themselves: "src" matches "r" but only its files appear. "loop-r"
  // appears once, as a link, with nothing below it.
  EXPECT_EQ(names(search("R"), "rel"), sorted);
  // Blanks and tabs around the query are trimmed before matching.
  EXPECT_EQ(names(search(" r\t"), "rel"), sorted);

  auto app = search("SRC/APP");
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0], Json({{"name", "app.tsx"}, {"path", dir.path().string() + "/src/app.tsx"}, {"rel", "src/app.tsx"}}));
  EXPECT_EQ(names(search("c/dee"), "rel"), Json({"src/deep/main.rs"}));  // across two folder names
  EXPECT_EQ(names(search("\\"), "rel"), Json({"odd\\name.txt"}));
  // The file matches by name but lies in a skipped folder, so the walk never reaches it.
  EXPECT_EQ(names(search("ramda")), Json::array());
  EXPECT_EQ(names(search("kept"), "rel"), Json({"Node_Modules/kept.js"}));

  // Limit 1: the first match of the walk, a file of the root before anything below it.
  put(dir / "main-root.txt");
  // "other/main-1.txt" and "src/deep/main.rs" match too, so a walk that entered folders first
  // would answer with one of them.
  EXPECT_EQ(names(search("main", 1)), Json({"main-root.txt"}));
  EXPECT_EQ(search("main", 0), Json::array());
  // A blank query finds nothing; as an empty substring it would otherwise match every file.
  EXPECT_EQ(search("   "), Json::array());
  // A missing root is an empty result here, whereas read_dir reports an error for a missing
  // folder.
  auto missing = host.call("search_files", {{"root", (dir / "none").string()}, {"query", "a"}});
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.value, Json::array());
  EXPECT_NE(host.call("search_files", {{"root", "/"}, {"query", "a"}, {"limit", -1}}).error().find("limit"),
            std::string::npos);
}

TEST(FileAccess, SearchStopsAtTheDefaultLimit) {
  TempDir dir;
  // Spreads the files as 50 in each of d0 to d4, so the cap of 200 has to count across folders and
  // not per folder.
  for (int i = 0; i < 250; ++i) put(dir / ("d" + std::to_string(i % 5)) / ("hit" + std::to_string(i) + ".txt"));
  HostProcess host;
  auto r = host.call("search_files", {{"root", dir.path().string()}, {"query", "HIT"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.size(), 200u);
  EXPECT_EQ(host.call("search_files", {{"root", dir.path().string()}, {"query", "hit"}, {"limit", 1000}}).value.size(),
            250u);
}

TEST(FileAccess, ReadAnswersOnlyForRegularUtf8FilesWithinTheCap) {
  TempDir dir;
  // The byte order mark and the CRLF line ends must come back unchanged.
  std::string crlf = "\xef\xbb\xbfline one\r\nline two\r\n";
  put(dir / "crlf.txt", crlf);
  put(dir / "latin1.txt", "caf\xe9");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // A device that never runs out of bytes, so reading until the end would not finish; the file
  // type has to be checked through the link.
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "crlf.txt", dir / "crlf-link");
  { std::ofstream(dir / "big.log"); }
  // Extends the file without writing the data: 32 MiB plus one byte, 33554433, is the smallest
  // size over the cap.
  fs::resize_file(dir / "big.log", (32u << 20) + 1);
  put(dir / "empty.txt", "");

  HostProcess host;
  struct Case {
    std::string name;
    bool ok;
    std::string answer;
  } cases[] = {
      {"crlf.txt", true, crlf},
      {"crlf-link", true, crlf},
      {"empty.txt", true, ""},
      {"latin1.txt", false, "stream did not contain valid UTF-8"},
      {"fifo", false, "Not a regular file"},
      {"zero", false, "Not a regular file"},
      {"big.log", false, "File is too large to open (over 32 MiB)"},
      {"missing", false, "No such file or directory (os error 2)"},
      {"", false, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    // The empty name joins to the folder itself, hence the "Is a directory" case. The timeout
    // keeps a read that blocks on the pipe from hanging the test.
    auto r = host.call("read_file", {{"path", (dir / c.name).string()}}, 5s);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(c.ok ? r.value.get<std::string>() : r.error(), c.answer) << c.name;
  }
}

TEST(FileAccess, WriteKeepsModeOwnerAndLinksAndRefusesWhatIsNoFile) {
  TempDir dir;
  put(dir / "secret.env", "OLD=1\n");
  fs::permissions(dir / "secret.env", fs::perms(0600));
  put(dir / "run.sh", "#!/bin/sh\n");
  fs::permissions(dir / "run.sh", fs::perms(0755));
  put(dir / "real" / "target.txt", "old");
  // The targets are relative to the folder of the link, so a write must resolve them from there
  // and not from the working directory of the host.
  fs::create_symlink("real/target.txt", dir / "link.txt");
  fs::create_symlink("real/new.txt", dir / "dangling.txt");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  bool root = ::geteuid() == 0;
  // Giving a file to another owner needs root, so the ownership check runs only then.
  if (root) {
    ASSERT_EQ(::chown((dir / "run.sh").c_str(), 65534, 65534), 0);
  }

  HostProcess host;
  auto write = [&](const std::string& name, const std::string& content) {
    return host.call("write_file", {{"path", (dir / name).string()}, {"content", content}}, 5s);
  };
  ASSERT_TRUE(write("secret.env", "NEW=2\r\n").ok);
  EXPECT_EQ(slurp(dir / "secret.env"), "NEW=2\r\n");
  EXPECT_EQ(mode_of(dir / "secret.env") & 07777, 0600u);
  ASSERT_TRUE(write("run.sh", "#!/bin/sh\necho\n").ok);
  EXPECT_EQ(mode_of(dir / "run.sh") & 07777, 0755u);
  if (root) {
    struct stat st {};
    ::stat((dir / "run.sh").c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }

  ASSERT_TRUE(write("link.txt", "through").ok);
  EXPECT_TRUE(S_ISLNK(mode_of(dir / "link.txt")));
  EXPECT_EQ(slurp(dir / "real" / "target.txt"), "through");
  ASSERT_TRUE(write("dangling.txt", "made").ok);
  EXPECT_TRUE(S_ISLNK(mode_of(dir / "dangling.txt")));
  EXPECT_EQ(slurp(dir / "real" / "new.txt"), "made");

  std::string longest(255, 'n');  // the longest name: its temporary file must still fit
  ASSERT_TRUE(write(longest, "long").ok);
  EXPECT_EQ(slurp(dir / longest), "long");

  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the new
  // file below must have mode 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(write("fresh.txt", "").ok);
  EXPECT_EQ(slurp(dir / "fresh.txt"), "");
  EXPECT_EQ(mode_of(dir / "fresh.txt") & 07777, 0666u & ~mask);

  EXPECT_EQ(write("fifo", "x").error(), "Not a regular file");
  EXPECT_TRUE(S_ISFIFO(mode_of(dir / "fifo")));
  EXPECT_EQ(write("real", "x").error(), "Is a directory (os error 21)");
  EXPECT_EQ(write("nofolder/a.txt", "x").error(), "No such file or directory (os error 2)");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

// A file the user may not write is refused although its folder would allow the rename, and stays
// as it was. Run as an unprivileged user, for root may write everything.
TEST(FileAccess, WriteRefusesAFileTheUserMayNotWrite) {
  TempDir dir;
  // Lets the other user id create and rename files here, so that only the mode of the file itself
  // can cause the refusal.
  fs::permissions(dir.path(), fs::perms(0777));
  put(dir / "ro.txt", "kept");
  fs::permissions(dir / "ro.txt", fs::perms(0444));
  bool root = ::geteuid() == 0;
  if (root) {
    // Changes only the effective id, so the real id still allows the way back to root. Nothing may
    // return between here and the switch back, or later tests would run unprivileged.
    ASSERT_EQ(::seteuid(65534), 0);
  }
  auto err = brivane::write_file_atomic(dir / "ro.txt", "lost");
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_EQ(err, "Permission denied (os error 13)");
  EXPECT_EQ(slurp(dir / "ro.txt"), "kept");
}

TEST(FileAccess, AReaderDuringLargeWritesSeesOnlyWholeFiles) {
  TempDir dir;
  // Large enough that a write takes a while and the reader has a chance to catch it midway.
  const size_t size = 8u << 20;
  put(dir / "big.txt", std::string(size, 'a'));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string text = slurp(dir / "big.txt");
      // Each version is one repeated letter, so a short read or a mix such as "bbbaaa" is torn.
      // The size is compared first, which keeps text[0] away from an empty string.
      bool whole = text.size() == size && (text.find_first_not_of(text[0]) == std::string::npos);
      if (!whole) ++torn;
      ++reads;
    }
  });
  HostProcess host;
  // Uses EXPECT inside the loop: a fatal check would return with the reader still joinable, and
  // destroying such a thread ends the process.
  for (char c : std::string("bcdef")) {
    auto r = host.call("write_file", {{"path", (dir / "big.txt").string()}, {"content", std::string(size, c)}}, 30s);
    EXPECT_TRUE(r.ok) << r.error();
  }
  done = true;
  reader.join();
  // Without this, a reader that hardly ran would make the count of torn reads meaningless.
  EXPECT_GT(reads.load(), 1);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(slurp(dir / "big.txt"), std::string(size, 'f'));
}
