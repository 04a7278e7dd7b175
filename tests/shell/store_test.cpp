// The store and app-data files, against a real data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "support/host_client.hpp"

using namespace brivane::testing;

namespace {

// A file that can't be opened reads as an empty string, which the comparisons below then report as
// a mismatch.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts bytes in place without going through the host, for files that its own save commands would
// refuse or never produce.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

}  // namespace

TEST(Store, KeyRuleRefusesAndCreatesNothing) {
  HostProcess host;
  for (std::string key : {"", "a.b", "a/b", "a\\b", "a b", "caf\xc3\xa9", "..", "brivane-x.json"}) {
    EXPECT_EQ(host.call("save_store", {{"key", key}, {"value", "1"}}).error(), "Invalid store key") << key;
    EXPECT_EQ(host.call("delete_store", {{"key", key}}).error(), "Invalid store key") << key;
    EXPECT_EQ(host.call("save_app_data", {{"key", key}, {"value", "1"}}).error(), "Invalid store key") << key;
    EXPECT_EQ(host.call("load_app_data", {{"key", key}}).error(), "Invalid store key") << key;
  }
  // The key is checked before the folder is made; a valid key makes the folder even when there is
  // nothing to delete, as DeleteAndAppData shows.
  EXPECT_FALSE(std::filesystem::exists(host.app_data()));
  EXPECT_TRUE(host.call("save_store", {{"key", "brivane-layout-0f8fad5b-d9cb-469f-a165-70867728950e"}, {"value", "{}"}}).ok);
  EXPECT_TRUE(host.call("save_store", {{"key", "Ab-9_z"}, {"value", "x"}}).ok);
}

TEST(Store, LongKeysSaveWhileTheirFileNameFits) {
  HostProcess host;
  // "<key>.json" has at most 255 bytes; the temporary file beside it must fit as well.
  for (std::size_t length : {200u, 238u, 245u, 250u}) {
    // At 250 the name is 250 + 5 = 255 bytes, the limit itself. A temporary name made by adding a
    // suffix to the full name would already fail there, and at 245 with a suffix of more than five
    // bytes.
    std::string key(length, 'k');
    auto saved = host.call("save_store", {{"key", key}, {"value", std::to_string(length)}});
    EXPECT_TRUE(saved.ok) << length << ": " << saved.error();
    // App data takes ".dat", so a key four shorter gives a file name of `length` bytes. These
    // files do not show up among the four store entries counted below.
    EXPECT_TRUE(host.call("save_app_data", {{"key", std::string(length - 4, 'd')}, {"value", "v"}}).ok) << length;
  }
  std::map<std::string, std::string> got;
  for (auto& e : host.call("load_all_store").value) got[e[0]] = e[1];
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got[std::string(250, 'k')], "250");
  // Longer: the system's own error, and nothing is left in the folder.
  auto too_long = host.call("save_store", {{"key", std::string(251, 'k')}, {"value", "x"}});
  // 251 + 5 = 256 bytes, one over the limit.
  EXPECT_EQ(too_long.error(), "File name too long (os error 36)");
  // Counts each entry in the folder, whatever its extension, so a leftover temporary file would
  // show as a fifth.
  std::size_t files = 0;
  for ([[maybe_unused]] auto& f : std::filesystem::directory_iterator(host.app_data() / "store")) ++files;
  EXPECT_EQ(files, 4u);
}

TEST(Store, SaveWritesExactBytesAndLoadAllAnswersThem) {
  HostProcess host;
  EXPECT_EQ(host.call("load_all_store").value, Json::array());
  EXPECT_FALSE(std::filesystem::exists(host.app_data())) << "loading creates nothing";

  std::string value = "{\"name\":\"caf\xc3\xa9\"}";
  ASSERT_TRUE(host.call("save_store", {{"key", "brivane-spaces"}, {"value", value}}).ok);
  ASSERT_TRUE(host.call("save_store", {{"key", "brivane-raw"}, {"value", "not json"}}).ok);
  EXPECT_EQ(read_file(host.app_data() / "store" / "brivane-spaces.json"), value);

  // Of these five only with.dot.json is answered: the extension must be ".json" in lower case,
  // folders are passed over, and a file that is not UTF-8 is skipped without failing the call. The
  // key is the name less its last extension, so "with.dot" is answered although save_store would
  // refuse it.
  auto store = host.app_data() / "store";
  write_file(store / "other.txt", "x");
  write_file(store / "caps.JSON", "x");
  write_file(store / "bad.json", "\xff\xfe");
  std::filesystem::create_directory(store / "folder.json");
  write_file(store / "with.dot.json", "\"d\"");

  auto all = host.call("load_all_store");
  ASSERT_TRUE(all.ok);
  std::map<std::string, std::string> got;
  for (auto& e : all.value) got[e[0]] = e[1];
  std::map<std::string, std::string> want = {
      {"brivane-spaces", value}, {"brivane-raw", "not json"}, {"with.dot", "\"d\""}};
  EXPECT_EQ(got, want);
}

TEST(Store, DeleteAndAppData) {
  HostProcess host;
  // Deleting a key that has no file succeeds, and leaves an empty store folder behind.
  EXPECT_TRUE(host.call("delete_store", {{"key", "never-saved"}}).ok);
  EXPECT_TRUE(std::filesystem::is_directory(host.app_data() / "store"));

  ASSERT_TRUE(host.call("save_store", {{"key", "k"}, {"value", "1"}}).ok);
  ASSERT_TRUE(host.call("delete_store", {{"key", "k"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(host.app_data() / "store" / "k.json"));

  // A missing file answers null and an empty one answers "", so a caller can tell never saved from
  // saved empty.
  EXPECT_TRUE(host.call("load_app_data", {{"key", "stt-history"}}).value.is_null());
  ASSERT_TRUE(host.call("save_app_data", {{"key", "empty"}, {"value", ""}}).ok);
  EXPECT_EQ(host.call("load_app_data", {{"key", "empty"}}).value, "");
  // App data lies directly in the data folder as "<key>.dat", and its text comes back untrimmed,
  // newline included.
  write_file(host.app_data() / "mcp-enabled.dat", "true\n");
  EXPECT_EQ(host.call("load_app_data", {{"key", "mcp-enabled"}}).value, "true\n");
  // A lone lead byte is an error here, where load_all_store leaves such a file out.
  write_file(host.app_data() / "broken.dat", "\xc3");
  EXPECT_EQ(host.call("load_app_data", {{"key", "broken"}}).error(), "stream did not contain valid UTF-8");
}

TEST(Store, ReadersNeverSeeHalfAFile) {
  HostProcess writer;
  auto file = writer.app_data() / "store" / "brivane-big.json";
  // Each value is one repeated letter, 1 MiB long, so a mix of the two or a short read equals
  // neither and counts as torn.
  std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  // The first save must finish before the reader starts, because a file not yet there reads as
  // empty and would count as torn.
  ASSERT_TRUE(writer.call("save_store", {{"key", "brivane-big"}, {"value", a}}).ok);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = read_file(file);
      if (text != a && text != b) ++torn;
    }
  });
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(writer.call("save_store", {{"key", "brivane-big"}, {"value", i % 2 ? a : b}}).ok);
  stop = true;
  // Joined before the count is read, so the reader's last comparison is in it.
  reader.join();
  EXPECT_EQ(torn, 0);
  // No temporary file is left behind to be answered as a key.
  EXPECT_EQ(writer.call("load_all_store").value.size(), 1u);
}

// A folder that bears a store file's name is no store value: deleting the key leaves it.
TEST(Store, DeleteLeavesAFolderNamedLikeAStoreFile) {
  HostProcess host;
  ASSERT_TRUE(host.call("save_store", {{"key", "k"}, {"value", "1"}}).ok);
  std::filesystem::create_directory(host.app_data() / "store" / "dir.json");
  // The folder is empty, so a removal that also takes empty folders would have deleted it; the
  // answer must be the system's error instead.
  EXPECT_EQ(host.call("delete_store", {{"key", "dir"}}).error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(host.app_data() / "store" / "dir.json"));
}

// What the program writes under its data folder is the user's alone: folders 0700, files 0600.
TEST(Store, DataFolderAndFilesAreTheOwnersAlone) {
  TempDir project;
  write_file(project.path() / "a.ts", "export function a() {}\n");
  ::umask(022);
  // Started after the umask is set, so that it inherits it. Under 022 a plainly created folder
  // would get 0755 and a file 0644, and the checks below would fail.
  HostProcess host;
  ASSERT_TRUE(host.call("save_store", {{"key", "brivane-spaces"}, {"value", "[]"}}).ok);
  ASSERT_TRUE(host.call("save_app_data", {{"key", "k"}, {"value", "v"}}).ok);
  ASSERT_TRUE(host.call("save_kanban_board", {{"spaceId", "s1"}, {"value", R"({"version":1,"columns":[]})"}}).ok);
  ASSERT_TRUE(host.call("set_mcp_enabled", {{"enabled", false}}).ok);
  auto status = host.call("memory_status", {{"spaceId", "s1"}, {"workdir", project.path().string()}});
  ASSERT_TRUE(status.ok) << status.error();
  ASSERT_TRUE(std::filesystem::exists(host.app_data() / "memory" / "s1.sqlite3"));
  auto mode = [](const std::filesystem::path& p) {
    // Looks at the entry itself and not at a link's target; the mask keeps the set-id and sticky
    // bits, so these must be clear too.
    return static_cast<unsigned>(std::filesystem::symlink_status(p).permissions() & std::filesystem::perms::mask);
  };
  // The walk below visits only what is inside the data folder, so the folder itself is checked
  // here.
  EXPECT_EQ(mode(host.app_data()), 0700u);
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host.app_data())) {
    if (entry.is_directory()) {
      EXPECT_EQ(mode(entry.path()), 0700u) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
    }
  }
  // One file for each of the five calls above; without this floor the loop would pass on an empty
  // folder.
  EXPECT_GE(files, 5);
}
