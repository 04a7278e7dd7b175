// The updater against a loopback feed started by the test, with keys and signatures made by the
// real minisign program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "shell/updater.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
int sh(const std::string& command) { return std::system(command.c_str()); }
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A key pair made by minisign, and packages signed with it.
struct Signer {
  TempDir dir;
  std::string public_key_base64;
  Signer() {
    EXPECT_EQ(sh("cd " + dir.path().string() + " && minisign -G -W -p key.pub -s key.sec >/dev/null"), 0);
    public_key_base64 = base64(read_file(dir / "key.pub"));
  }
  // The base64 text of the signature file of `file`; `legacy` signs the file itself.
  std::string sign(const fs::path& file, bool legacy = false, const std::string& comment = "version 1.0.2") {
    fs::remove(fs::path(file.string() + ".minisig"));
    EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir / "key.sec").string() + " -m " +
                 file.string() + " -t '" + comment + "' >/dev/null"),
              0);
    return base64(read_file(file.string() + ".minisig"));
  }
};

// A package: a gzip-compressed tar of the given files (path -> content), made by tar.
fs::path make_package(const fs::path& where, const std::map<std::string, std::string>& files,
                      const std::string& extra_tar_args = "") {
  fs::path root = where / "root";
  fs::remove_all(root);
  for (const auto& [path, content] : files) write_file(root / path, content);
  fs::path package = where / "package.tar.gz";
  fs::remove(package);
  EXPECT_EQ(sh("tar -czf " + package.string() + " -C " + root.string() + " " + extra_tar_args + " ."), 0);
  return package;
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  return files;
}

}  // namespace

TEST(Updater, VersionsAndFeeds) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"1.0.2", "1.0.1", 1},         {"1.0.1", "1.0.1", 0},           {"1.0.0", "1.0.1", -1},
      {"1.10.0", "1.9.9", 1},        {"1.0.2-beta", "1.0.1", 1},      {"1.0.1-beta", "1.0.1", -1},
      {"1.0.1-alpha.2", "1.0.1-alpha.10", -1}, {"1.0.1-alpha", "1.0.1-alpha.1", -1}, {"1.0.1-1", "1.0.1-a", -1},
      {"1.0.2+build.5", "1.0.2", 0}, {"1.0", "1.0.1", std::nullopt},  {"01.0.1", "1.0.1", std::nullopt},
      {"x", "1.0.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;

  auto feed = [](const std::string& version, const std::string& url = "https://updates.example.com/p.tar.gz") {
    return R"({"version":")" + version + R"(","notes":"x","platforms":{"linux-x86_64":{"url":")" + url +
           R"(","signature":"c2ln"}}})";
  };
  auto offer = parse_update_feed(feed("1.0.2"), "1.0.1", "linux-x86_64");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, "1.0.2");
  EXPECT_EQ(offer->url, "https://updates.example.com/p.tar.gz");
  EXPECT_EQ(offer->signature, "c2ln");
  for (const std::string& text : {feed("1.0.1"), feed("1.0.0"), feed("banana"), std::string("{"), std::string("[]"),
                                  feed("1.0.2", "http://updates.example.com/p.tar.gz"), feed("1.0.2", "file:///etc/passwd")})
    EXPECT_FALSE(parse_update_feed(text, "1.0.1", "linux-x86_64")) << text;
  EXPECT_FALSE(parse_update_feed(feed("1.0.2"), "1.0.1", "linux-aarch64"));
  EXPECT_TRUE(parse_update_feed(feed("1.0.2", "http://127.0.0.1:9/p.tar.gz"), "1.0.1", "linux-x86_64"));
}

TEST(Updater, ChecksTheFeedOverLoopback) {
  LoopbackServer server;
  auto answer = check_update_feed(server.origin(), 5s, "1.0.1");
  EXPECT_FALSE(answer.error.empty());  // 404
  server.put("/api/updater/latest.json", R"({"version":"1.0.2","platforms":{")" + update_platform_key() +
                                             R"(":{"url":"http://127.0.0.1:1/x","signature":"s"}}})");
  answer = check_update_feed(server.origin() + "/", 5s, "1.0.1");
  ASSERT_TRUE(answer.error.empty()) << answer.error;
  ASSERT_TRUE(answer.offer);
  EXPECT_EQ(answer.offer->version, "1.0.2");
  server.put("/api/updater/latest.json", std::string(2 << 20, ' '));  // past the 1 MiB the feed may have
  answer = check_update_feed(server.origin(), 5s, "1.0.1");
  EXPECT_FALSE(answer.offer);
}

TEST(Updater, InstallsOnlyAVerifiedSafePackage) {
  Signer signer, stranger;
  TempDir work, program;
  write_file(program / "brivane", "old program");
  write_file(program / "builtin-skills" / "a" / "SKILL.md", "old skill");
  write_file(program / "keep.txt", "not in the package");
  LoopbackServer server;
  auto before = snapshot(program.path());

  auto package = make_package(work.path(), {{"brivane", "new program"}, {"builtin-skills/a/SKILL.md", "new skill"}});
  std::string good = read_file(package);
  std::string signature = signer.sign(package);
  server.put("/good.tar.gz", good);

  // Refused: a changed byte, another key, a changed trusted comment, a cut signature.
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 1;
  server.put("/tampered.tar.gz", tampered);
  auto sig_file = [&] {
    std::vector<unsigned char> raw(signature.size());
    size_t len = 0;
    sodium_base642bin(raw.data(), raw.size(), signature.data(), signature.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    return std::string(reinterpret_cast<char*>(raw.data()), len);
  }();
  std::string other_comment = sig_file;
  other_comment.replace(other_comment.find("version 1.0.2"), 13, "version 9.9.9");
  struct Refused {
    std::string url, signature, key, why;
  };
  std::vector<Refused> refused = {
      {"/tampered.tar.gz", signature, signer.public_key_base64, "does not match"},
      {"/good.tar.gz", stranger.sign(package), signer.public_key_base64, "another key"},
      {"/good.tar.gz", base64(other_comment), signer.public_key_base64, "trusted comment"},
      {"/good.tar.gz", base64(sig_file.substr(0, sig_file.size() / 2)), signer.public_key_base64, "malformed"},
      {"/missing.tar.gz", signature, signer.public_key_base64, "download failed"},
  };
  for (const auto& r : refused) {
    auto error = install_update({"1.0.2", server.origin() + r.url, r.signature}, program.path(), r.key);
    EXPECT_NE(error.find(r.why), std::string::npos) << r.url << ": " << error;
    EXPECT_EQ(snapshot(program.path()), before) << r.url;
  }

  // Entries that could reach outside the folder or be links refuse the whole package.
  TempDir evil;
  auto dotdot = make_package(evil.path(), {{"brivane", "x"}}, "--transform='s,brivane,../escaped,'");
  server.put("/dotdot.tar.gz", read_file(dotdot));
  auto dotdot_sig = signer.sign(dotdot);
  fs::remove_all(evil / "root");
  fs::create_directories(evil / "root");
  auto linked = evil / "linked.tar.gz";
  fs::create_symlink("/etc/passwd", evil / "root" / "brivane");
  sh("tar -czf " + linked.string() + " -C " + (evil / "root").string() + " brivane");
  server.put("/linked.tar.gz", read_file(linked));
  for (auto [url, sig] : {std::pair{"/dotdot.tar.gz", dotdot_sig}, std::pair{"/linked.tar.gz", signer.sign(linked)}}) {
    auto error = install_update({"1.0.2", server.origin() + url, sig}, program.path(), signer.public_key_base64);
    EXPECT_NE(error.find("not allowed"), std::string::npos) << url << ": " << error;
    EXPECT_EQ(snapshot(program.path()), before) << url;
    EXPECT_FALSE(fs::exists(program.path().parent_path() / "escaped"));
  }

  // A good package, prehashed and legacy signatures alike.
  for (bool legacy : {false, true}) {
    write_file(program / "brivane", "old program");
    auto error = install_update({"1.0.2", server.origin() + "/good.tar.gz", signer.sign(package, legacy)}, program.path(),
                                signer.public_key_base64);
    ASSERT_EQ(error, "") << (legacy ? "legacy" : "prehashed");
    EXPECT_EQ(read_file(program / "brivane"), "new program");
    EXPECT_EQ(read_file(program / "builtin-skills" / "a" / "SKILL.md"), "new skill");
    EXPECT_EQ(read_file(program / "keep.txt"), "not in the package");
  }
  for (const auto& e : fs::directory_iterator(program.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".brivane-update-")) << e.path();
}

TEST(Updater, ASwapThatFailsHalfwayIsRolledBack) {
  TempDir dir, fresh, scratch;
  write_file(dir / "b-existing", "old b");
  write_file(fresh / "a-new", "new a");
  write_file(fresh / "b-existing", "new b");
  // The place for replaced entries is a file: moving the old "b-existing" there fails.
  write_file(scratch / "old", "");
  auto before = snapshot(dir.path());
  auto error = swap_in_update(fresh.path(), dir.path(), scratch / "old");
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Updater, AStalledDownloadEnds) {
  Signer signer;
  TempDir program;
  LoopbackServer server;
  server.put("/slow.tar.gz", std::string(100000, 'x'), true);
  auto t0 = std::chrono::steady_clock::now();
  auto error = install_update({"1.0.2", server.origin() + "/slow.tar.gz", "c2ln"}, program.path(), signer.public_key_base64,
                              DownloadLimits{1024, 1s});
  EXPECT_NE(error.find("download failed"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  EXPECT_TRUE(fs::is_empty(program.path()));
}
