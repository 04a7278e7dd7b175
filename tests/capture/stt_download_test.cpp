// The speech downloads against a loopback server started here, with archives written here.
#include "capture/stt_download.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "capture/stt_sources.hpp"
#include "support/host_client.hpp"
#include "support/loopback_http.hpp"
#include "support/sha256.hpp"
#include "support/temp_dir.hpp"

namespace brivane {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::TempDir;


// Reads the whole file as raw bytes. A file that can't be opened gives an empty string instead of
// throwing, so a missing file shows up as a failed comparison in the test.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The constructor's defaults let the tests list entries briefly: two strings make a regular file,
// a type of AE_IFDIR makes a folder, and a regular file with `link` set is written as a hard link
// with no data of its own.
struct Entry {
  Entry(std::string n, std::string d = "", unsigned t = AE_IFREG, std::string l = "")
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)) {}
  std::string name;
  std::string data;           // a file's bytes
  unsigned type = AE_IFREG;   // AE_IFREG, AE_IFDIR, AE_IFLNK; hardlink when `link` is set on a file
  std::string link;
  unsigned mode = 04755;      // set-id and exec bits that must not come across
};

// A zip or a gzip-compressed tar written with libarchive.
std::string make_archive(bool zip, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // The archive is built entirely in these 4 MiB, so the entries of a test have to stay below that
  // once packed. libarchive keeps `used` at the number of bytes written so far.
  std::vector<char> buffer(1 << 22);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_uid(entry, 0);
    if (e.type == AE_IFLNK) {
      archive_entry_copy_symlink(entry, e.link.c_str());
    } else if (!e.link.empty()) {
      archive_entry_copy_hardlink(entry, e.link.c_str());
    }
    // The header records the size, so it must be set before archive_write_header. Folders and both
    // kinds of link carry no data, which is why the same condition guards the data write below.
    if (e.type == AE_IFREG && e.link.empty()) archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes what the format and the gzip filter still hold and writes the end of the
  // archive. `used` is complete only after this, so the result is built last.
  archive_write_close(a);
  archive_write_free(a);
  return {buffer.data(), used};
}

// Each test has its own application data folder and its own table of sources.
class SttDownload : public ::testing::Test {
 protected:
  // The data folder is redirected into the temporary home before anything is downloaded, so no
  // test touches the user's real one. Loading an empty table means nothing is pinned until a test
  // calls pin().
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    data_ = home_.path() / "com.orlo.brivane-desktop";
    models_ = data_ / "stt-model";
    ASSERT_EQ(load_stt_sources(write_sources({})), "");
  }
  // Names -> {path on the server, body whose digest and size are pinned}.
  fs::path write_sources(const std::map<std::string, std::pair<std::string, std::string>>& entries) {
    // Size and digest come from the body passed in, not from what the server holds at that path. A
    // test can therefore pin one body and serve another to provoke a mismatch.
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [name, src] : entries)
      j[name] = {{"url", server_.origin() + src.first}, {"size", src.second.size()}, {"sha256", testing::sha256_hex(src.second)}};
    fs::path file = home_ / "sources.json";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the caller loads it.
    std::ofstream(file) << j.dump();
    return file;
  }
  void pin(const std::map<std::string, std::pair<std::string, std::string>>& entries) {
    ASSERT_EQ(load_stt_sources(write_sources(entries)), "");
  }
  DownloadEvents recorder() {
    return [this](const DownloadEvent& e) {
      // The concurrent test sends events from three threads into one list, so each push takes the
      // lock. The tests read events_ without it, which holds only because they do so after the
      // calls have returned or the threads are joined.
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    };
  }
  // Creates the folder before naming it, because a destination that doesn't exist is refused with
  // "No such file or directory".
  std::string model_dir() {
    fs::create_directories(models_);
    return models_.string();
  }
  // Looks only at direct children of the folder. With the error code passed, a folder that doesn't
  // exist gives an empty list instead of an exception, so "no leftovers" also holds when nothing
  // was created.
  std::vector<fs::path> leftovers(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().string().ends_with(".tmp") || e.path().string().ends_with(".staging") || e.path().string().ends_with(".tar.gz"))
        out.push_back(e.path());
    return out;
  }
  size_t gets() { return server_.requests().size(); }

  TempDir home_;
  fs::path data_, models_;
  LoopbackServer server_;
  std::mutex mutex_;
  std::vector<DownloadEvent> events_;
};

TEST_F(SttDownload, ModelArrivesWithEventsInOrderThenCountsAsInstalled) {
  std::string body(3 << 20, 'w');
  server_.put("/m", body);
  pin({{"ggml-base.en.bin", {"/m", body}}});
  auto done = download_whisper_model(model_dir(), "ggml-base.en", recorder());
  ASSERT_EQ(done.error, "");
  // The expected path goes through canonical(), so the download has to answer with symbolic links
  // resolved, even when the temporary folder is reached through one.
  EXPECT_EQ(done.value, (fs::canonical(models_) / "ggml-base.en.bin").string());
  EXPECT_EQ(read_file(models_ / "ggml-base.en.bin"), body);
  EXPECT_TRUE(leftovers(models_).empty());
  // Stops here if there are fewer events, since the code below indexes from both ends of the list.
  ASSERT_GE(events_.size(), 4u);
  EXPECT_EQ(events_.front().progress, 0.0);
  EXPECT_FALSE(events_.front().total.has_value());
  std::uint64_t last = 0;
  // Covers just the chunk events. With 15 events it runs from index 1 to 12, leaving out the
  // opening 0.0, the closing 1.0 and the completion event. Writing i + 2 on the left avoids an
  // unsigned subtraction.
  for (size_t i = 1; i + 2 < events_.size(); ++i) {
    EXPECT_EQ(events_[i].name, kDownloadProgress);
    EXPECT_EQ(events_[i].total, body.size());
    EXPECT_GT(*events_[i].downloaded, last);
    last = *events_[i].downloaded;
    EXPECT_DOUBLE_EQ(events_[i].progress, static_cast<double>(last) / body.size());
  }
  EXPECT_EQ(last, body.size());
  // Chunks of the 256 KiB receive buffer: four events per MiB, whatever the socket hands over.
  EXPECT_EQ(events_.size(), 3 * 4 + 3u);
  EXPECT_EQ(events_[events_.size() - 2].progress, 1.0);
  EXPECT_EQ(events_.back().name, kDownloadComplete);

  events_.clear();
  // The second call finds the installed file, makes no request, and reports it with one skipped
  // event at 1.0 followed by the completion event.
  size_t before = gets();
  ASSERT_EQ(download_whisper_model(model_dir(), "ggml-base.en", recorder()).error, "");
  EXPECT_EQ(gets(), before);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_TRUE(events_[0].skipped);
  EXPECT_EQ(events_[0].progress, 1.0);
  EXPECT_EQ(events_[1].name, kDownloadComplete);
}

TEST_F(SttDownload, RefusalsComeBeforeAnyRequest) {
  fs::create_directories(home_ / "elsewhere");
  struct Case {
    std::string dest, model, error;
  };
  std::string missing = home_.path().string() + "/nothing";
  for (const auto& c : std::vector<Case>{
           {"", "ggml-base.en.bin", "Unsupported Whisper model"},
           {"", "tiny", "Unsupported Whisper model"},
           {(home_ / "elsewhere").string(), "ggml-base.en", "Model destination must be the application STT model directory"},
           {missing, "ggml-base.en", "No such file or directory (os error 2)"},
           // Known, in its folder (with a trailing separator), but no verified digest is pinned.
           {"/", "ggml-tiny", "No verified download is available for ggml-tiny.bin"},
       }) {
    // An empty `dest` stands for the real model folder and "/" for that folder with a trailing
    // separator. Other values are passed as they are.
    std::string dest = c.dest.empty() ? model_dir() : c.dest == "/" ? model_dir() + "/" : c.dest;
    EXPECT_EQ(download_whisper_model(dest, c.model, recorder()).error, c.error) << c.model << " " << dest;
  }
  EXPECT_EQ(download_whisper_program(recorder()).error, "No verified download is available for whisper-cli");
  EXPECT_EQ(download_parakeet_model(recorder()).error, "No verified download is available for parakeet-v3-int8.tar.gz");
  EXPECT_EQ(gets(), 0u);
  // A refused call doesn't even send the opening 0.0 event.
  EXPECT_TRUE(events_.empty());
}

TEST_F(SttDownload, TransferFailuresLeaveNothingBehind) {
  std::string body(300000, 'x');
  // Announces all 300000 bytes. The /cut reply sends only 1000 of them, which gives the 299000
  // missing bytes in the expected error.
  const std::string length = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  server_.put_raw("/500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops");
  // 452 has no standard reason phrase. The error then says "<unknown status code>" and ignores the
  // server's own "Whatever".
  server_.put_raw("/452", "HTTP/1.1 452 Whatever\r\nContent-Length: 0\r\n\r\n");
  server_.put_raw("/cut", length + body.substr(0, 1000));
  server_.put("/stall", body, true);
  server_.put("/long", body + "tail");
  // Same length as the pinned body but different bytes, so a size comparison would pass and only
  // the digest tells them apart. The /long reply is the opposite case, with four bytes too many.
  server_.put("/other", std::string(body.size(), 'y'));
  // Redirects to itself, so the transfer ends at the limit of five redirects.
  server_.put_raw("/loop", "HTTP/1.1 302 Found\r\nLocation: /loop\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  struct Case {
    std::string path, error;
  };
  std::string suffix = " downloading ggml-small.bin";
  for (const auto& c : std::vector<Case>{
           {"/missing", "HTTP 404 Not Found" + suffix},
           {"/500", "HTTP 500 Internal Server Error" + suffix},
           {"/452", "HTTP 452 <unknown status code>" + suffix},
           {"/cut", "transfer closed with 299000 bytes remaining to read"},
           {"/stall", "Operation too slow"},
           {"/loop", "Maximum (5) redirects followed"},
           {"/long", "Downloaded file failed integrity verification (expected " + testing::sha256_hex(body) + ", got " + testing::sha256_hex(body + "tail") + ")"},
           {"/other", "Downloaded file failed integrity verification (expected " + testing::sha256_hex(body) + ", got " +
                          testing::sha256_hex(std::string(body.size(), 'y')) + ")"},
       }) {
    pin({{"ggml-small.bin", {c.path, body}}});
    SttTransfer quick;
    // The /stall case ends through libcurl's low-speed limit, and a one-second window makes it
    // give up quickly.
    quick.limits.low_speed_time = std::chrono::seconds(1);
    auto done = download_whisper_model(model_dir(), "ggml-small", recorder(), quick);
    // Searches for the text instead of comparing whole strings, because transfer errors can have
    // more wording around the expected part.
    EXPECT_NE(done.error.find(c.error), std::string::npos) << c.path << ": " << done.error;
    EXPECT_FALSE(fs::exists(models_ / "ggml-small.bin")) << c.path;
    EXPECT_TRUE(leftovers(models_).empty()) << c.path;
  }
}

TEST_F(SttDownload, RedirectsAreFollowedAndAnUnannouncedLengthSendsNoChunkEvents) {
  std::string body = "model bytes";
  server_.put_raw("/hop", "HTTP/1.1 302 Found\r\nLocation: /plain\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  // Without a Content-Length the body ends when the connection closes, and the total stays
  // unknown. That leaves three events: the start, 1.0 and completion.
  server_.put_raw("/plain", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
  pin({{"ggml-tiny.bin", {"/hop", body}}});
  ASSERT_EQ(download_whisper_model(model_dir(), "ggml-tiny", recorder()).error, "");
  EXPECT_EQ(read_file(models_ / "ggml-tiny.bin"), body);
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].progress, 0.0);
  EXPECT_EQ(events_[1].progress, 1.0);
  EXPECT_FALSE(events_[1].skipped);
}

TEST_F(SttDownload, AWrongModelIsReplacedAndAFolderInItsPlaceIsNot) {
  std::string body = "good";
  server_.put("/m", body);
  pin({{"ggml-tiny.bin", {"/m", body}}});
  // "torn" is as long as "good", so the size alone can't reveal the wrong file and the digest has
  // to.
  std::ofstream(fs::path(model_dir()) / "ggml-tiny.bin") << "torn";
  ASSERT_EQ(download_whisper_model(model_dir(), "ggml-tiny", recorder()).error, "");
  EXPECT_EQ(read_file(models_ / "ggml-tiny.bin"), body);
  // verify_sha256 returns an empty string on a match. Passing the digest in capitals checks that
  // letter case doesn't matter.
  EXPECT_EQ(verify_sha256(models_ / "ggml-tiny.bin", [&] {
              std::string up = testing::sha256_hex(body);
              for (auto& ch : up) ch = static_cast<char>(std::toupper(ch));
              return up;
            }()),
            "");

  pin({{"ggml-base.bin", {"/m", body}}});
  // The inner folder keeps ggml-base.bin from being empty. A plain remove can delete an empty
  // folder but not this one, so the call must fail and leave it in place.
  fs::create_directories(models_ / "ggml-base.bin" / "inside");
  auto done = download_whisper_model(model_dir(), "ggml-base", recorder());
  EXPECT_TRUE(done.error.starts_with("Could not replace invalid model: ")) << done.error;
}

TEST_F(SttDownload, ConcurrentCallsDownloadOnceAndTheSecondFindsItInstalled) {
  std::string body(8 << 20, 'c');
  server_.put("/m", body);
  pin({{"ggml-medium.bin", {"/m", body}}});
  std::vector<DownloadOutcome> results(3);
  std::vector<std::thread> threads;
  // Each thread writes its own element of `results`, which has its full size before the threads
  // start, so the references stay valid and need no lock.
  for (auto& r : results) threads.emplace_back([&] { r = download_whisper_model(model_dir(), "ggml-medium", recorder()); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.error, "");
  EXPECT_EQ(gets(), 1u);
  EXPECT_EQ(read_file(models_ / "ggml-medium.bin"), body);
  // Of three calls one downloads and the other two report the file as already there, hence two
  // skipped events and a single request.
  size_t skipped = 0;
  for (const auto& e : events_) skipped += e.skipped;
  EXPECT_EQ(skipped, 2u);
}

// A leading slash is dropped, so abs.onnx lands in the model folder, while the readme outside that
// folder isn't installed.
TEST_F(SttDownload, ParakeetInstallsItsFolderWithPlainModes) {
  std::string tar = make_archive(false, {{"parakeet-tdt-0.6b-v3-int8/", "", AE_IFDIR},
                                         {"parakeet-tdt-0.6b-v3-int8/vocab.txt", "a 0\n"},
                                         {"/parakeet-tdt-0.6b-v3-int8/abs.onnx", "abs"},
                                         {"./readme-beside.txt", "dropped"}});
  server_.put("/p", tar);
  pin({{"parakeet-v3-int8.tar.gz", {"/p", tar}}});
  auto done = download_parakeet_model(recorder());
  ASSERT_EQ(done.error, "");
  fs::path model = models_ / "parakeet-tdt-0.6b-v3-int8";
  EXPECT_EQ(done.value, model.string());
  EXPECT_EQ(read_file(model / "vocab.txt"), "a 0\n");
  EXPECT_EQ(read_file(model / "abs.onnx"), "abs");
  struct stat st {};
  ::stat((model / "vocab.txt").c_str(), &st);
  // The archive entries carry mode 04755. The mask keeps the set-id and sticky bits in the
  // comparison, so a bit carried over from the archive would fail it.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ::stat(model.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(leftovers(models_).empty());
  EXPECT_FALSE(fs::exists(models_ / "readme-beside.txt"));
  // Events without a byte count mark the stages 0.0, 0.92 and 1.0. Chunk events stop at 0.9, so
  // the progress shown doesn't step back when 0.92 follows.
  std::vector<double> progress;
  for (const auto& e : events_)
    if (e.name == kDownloadProgress && !e.downloaded) progress.push_back(e.progress);
  EXPECT_EQ(progress, (std::vector<double>{0.0, 0.92, 1.0}));
  for (const auto& e : events_) {
    if (e.downloaded) {
      EXPECT_LE(e.progress, 0.9);
    }
  }
  EXPECT_EQ(events_.back().name, kDownloadComplete);
}

TEST_F(SttDownload, HostileParakeetArchivesAreRefusedAndCleared) {
  const std::string top = "parakeet-tdt-0.6b-v3-int8/";
  struct Case {
    std::vector<Entry> entries;
    std::string error;
  };
  // The hard link is refused although its target lies in the same archive, and a backslash counts
  // as a path separator. The last case has a harmless path but lacks the expected top folder.
  for (const auto& c : std::vector<Case>{
           {{{top + "link", "", AE_IFLNK, "/etc/passwd"}}, "Links and special files are not allowed in Parakeet archive"},
           {{{top + "a", "x"}, {top + "b", "", AE_IFREG, top + "a"}}, "Links and special files are not allowed in Parakeet archive"},
           {{{top + "../../escape", "x"}}, "Unsafe path in Parakeet archive"},
           {{{top + "..\\escape", "x"}}, "Unsafe path in Parakeet archive"},
           {{{"another-model/vocab.txt", "x"}}, "Verified Parakeet archive has an unexpected layout"},
       }) {
    std::string tar = make_archive(false, c.entries);
    server_.put("/p", tar);
    // Each archive is pinned with its own digest, so it passes verification and the refusal has to
    // come from the unpacking.
    pin({{"parakeet-v3-int8.tar.gz", {"/p", tar}}});
    EXPECT_EQ(download_parakeet_model(recorder()).error, c.error) << c.entries[0].name;
    EXPECT_FALSE(fs::exists(models_ / "parakeet-tdt-0.6b-v3-int8"));
    EXPECT_TRUE(leftovers(models_).empty());
    EXPECT_FALSE(fs::exists(home_ / "escape"));
  }
}

TEST_F(SttDownload, ProgramInstallsFromItsZipWithHostileEntriesRefused) {
  struct Case {
    std::vector<Entry> entries;
    std::string error;
    std::string found;  // the program's place below stt-bin on success
  };
  // Paths are judged by where they lead: a/../Release\main stays inside and installs as
  // Release/main, while a\..\..\x climbs out and is refused. Unlike the Parakeet archive, an
  // absolute path is refused here. In the last case whisper-cli is preferred over main.
  for (const auto& c : std::vector<Case>{
           {{{"../evil", "x"}}, "Unsafe path in whisper ZIP", ""},
           {{{"/abs", "x"}}, "Unsafe path in whisper ZIP", ""},
           {{{"C:\\win\\x", "x"}}, "Unsafe path in whisper ZIP", ""},
           {{{"a\\..\\..\\x", "x"}}, "Unsafe path in whisper ZIP", ""},
           {{{"bin/whisper-cli", "", AE_IFLNK, "/bin/sh"}}, "Links are not allowed in whisper ZIP", ""},
           {{{"Release/readme.txt", "x"}}, "Verified whisper archive did not contain whisper-cli", ""},
           {{{"a/../Release\\main", "#!/bin/sh\n"}}, "", "Release/main"},
           {{{"Release/main", "m"}, {"Release/tools/whisper-cli", "w"}}, "", "Release/tools/whisper-cli"},
       }) {
    std::error_code ec;
    // An installed program is answered without a download, so the previous round's copy has to go
    // before the next archive is tried.
    fs::remove_all(data_ / "stt-bin", ec);
    std::string zip = make_archive(true, c.entries);
    server_.put("/z", zip);
    pin({{"whisper-cli", {"/z", zip}}});
    events_.clear();
    auto done = download_whisper_program(recorder());
    EXPECT_EQ(done.error, c.error) << c.entries[0].name;
    EXPECT_FALSE(fs::exists(data_ / "stt-bin.staging"));
    EXPECT_FALSE(fs::exists(data_ / "stt-bin.download.tmp"));
    // An empty `found` marks a refused archive, after which the program lookup must find nothing.
    if (c.found.empty()) {
      EXPECT_FALSE(whisper_binary_path().has_value());
      continue;
    }
    EXPECT_EQ(done.value, (data_ / "stt-bin" / c.found).string());
    struct stat st {};
    ::stat(done.value.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(events_.front().progress, 0.0);
    EXPECT_EQ(events_.back().progress, 1.0);
    EXPECT_EQ(events_.back().name, kBinaryProgress);
  }
  // Installed: answered at once.
  size_t before = gets();
  // The last case above left its program installed. Unlike an installed model, which reports a
  // skipped event, this sends no events at all.
  events_.clear();
  EXPECT_EQ(download_whisper_program(recorder()).error, "");
  EXPECT_EQ(gets(), before);
  EXPECT_TRUE(events_.empty());
}

TEST(SttProgramSearch, APlainProgramWinsAndDepthIsBounded) {
  TempDir dir;
  auto touch = [&](const std::string& rel) {
    fs::create_directories((dir / rel).parent_path());
    // Creates an empty file, so the search can go only by name and place, not by content.
    std::ofstream(dir / rel) << "";
  };
  touch("sub/main");
  touch("MAIN");
  // The name matches in any letter case, and the file nearer the top is taken over sub/main.
  EXPECT_EQ(find_whisper_binary(dir.path(), 3), dir / "MAIN");
  touch("sub/deeper/whisper-cli");
  // whisper-cli wins over both files called main, although it lies deeper than either. At three
  // path components it is still within the limit of 3.
  EXPECT_EQ(find_whisper_binary(dir.path(), 3), dir / "sub/deeper/whisper-cli");
  TempDir deep;
  fs::create_directories(deep / "a/b/c");
  std::ofstream(deep / "a/b/c/whisper-cli") << "";
  // Here whisper-cli is the fourth path component, one beyond the limit.
  EXPECT_FALSE(find_whisper_binary(deep.path(), 3).has_value());
}

TEST(SttDownloadCommands, RunThroughTheHostWithTheirEvents) {
  LoopbackServer server;
  TempDir dir;
  std::string tar = make_archive(false, {{"parakeet-tdt-0.6b-v3-int8/vocab.txt", "a 0\n"}});
  server.put("/p", tar);
  nlohmann::json sources = {{"parakeet-v3-int8.tar.gz", {{"url", server.origin() + "/p"}, {"size", tar.size()}, {"sha256", testing::sha256_hex(tar)}}}};
  std::ofstream(dir / "sources.json") << sources.dump();
  // The host is a process of its own, so the table reaches it through the command line and not
  // through load_stt_sources here.
  testing::HostProcess host({}, std::nullopt, {"--stt-sources", (dir / "sources.json").string()});
  auto reply = host.call("stt_download_parakeet", nlohmann::json::object(), std::chrono::seconds(30));
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value, (host.app_data() / "stt-model/parakeet-tdt-0.6b-v3-int8").string());
  auto first = host.wait_event("stt-download-progress");
  ASSERT_TRUE(first);
  // Compares the exact JSON text: fields without a value are left out, not sent as null.
  EXPECT_EQ(first->dump(), R"({"progress":0.0})");
  auto chunk = host.wait_event("stt-download-progress");
  ASSERT_TRUE(chunk);
  // The archive is smaller than one receive buffer, so a single chunk event covers it. A complete
  // download counts as 0.9, with the rest left for the steps after it. nlohmann's objects sort
  // their keys, so both texts have the same order.
  EXPECT_EQ(chunk->dump(), nlohmann::json({{"downloaded", tar.size()}, {"progress", 0.9}, {"total", tar.size()}}).dump());
  EXPECT_TRUE(host.wait_event("stt-download-complete"));

  // "/" is sent as the real root folder here. ggml-tiny isn't pinned either, so the error shows
  // that the destination is checked first.
  auto model = host.call("stt_download_model", {{"destDir", "/"}, {"model", "ggml-tiny"}});
  EXPECT_EQ(model.error(), "Model destination must be the application STT model directory");
  auto program = host.call("stt_prepare_binary");
  EXPECT_EQ(program.error(), "No verified download is available for whisper-cli");
}

}  // namespace
}  // namespace brivane
