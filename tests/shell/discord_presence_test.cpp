// Discord presence against a fake Discord listening on a Unix socket of the test, and the ".env"
// reader behind its settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "shell/discord_presence.hpp"
#include "shell/dotenv.hpp"
#include "support/temp_dir.hpp"

using namespace brivane;
using namespace brivane::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Tests the ".env" reader directly, and the presence loop against a socket server living in the
// same process. FakeDiscord accepts connections on one thread, reads each on another, records the
// frames and answers handshakes, while Presence runs the loop on its own thread and collects its
// log lines. The tests wait on those two records, frames for what was sent and lines for what
// failed, and change the ".env" file, the server or its answer in between. Both helpers share
// their records with other threads under a mutex and hand out copies.
void write_file(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// One received message: the number from its header and its body, already parsed.
struct Frame {
  std::uint32_t op = 0;
  Json payload;
};

// A Discord stand-in: accepts on "discord-ipc-<digit>" in its folder, records every frame, answers
// each handshake with a READY frame (or with what the test says).
class FakeDiscord {
 public:
  FakeDiscord(const fs::path& folder, char digit = '0') : path_(folder / (std::string("discord-ipc-") + digit)) { listen(); }
  ~FakeDiscord() { stop(); }

  // A socket file left at the path would make bind() fail, so it is removed first. Called by the
  // constructor, which means the server accepts connections as soon as the object exists.
  void listen() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("cannot listen");
    // Set before the thread starts, because serve() tests it first and would otherwise return at
    // once.
    running_ = true;
    thread_ = std::thread([this] { serve(); });
  }

  // Returns at once when already stopped. The order matters: the flag drops first, then shutting
  // the listening socket wakes the blocked accept, and only then can the join finish.
  void stop() {
    if (!running_) return;
    running_ = false;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    {
      std::lock_guard lock(mutex_);
      // Only shut down here, which makes the blocked recv() in read_client() return, and that
      // thread closes the socket itself. The loop under test sees its connection end.
      for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    }
    thread_.join();
    ::unlink(path_.c_str());
  }

  // What the fake answers a handshake with: a whole frame's bytes; empty: nothing at all.
  void answer_with(std::string bytes) {
    // Applies to handshakes read from now on, since read_client() copies the answer as it records
    // each frame.
    std::lock_guard lock(mutex_);
    answer_ = std::move(bytes);
  }

  // Returns every frame recorded so far, also when the time runs out with fewer than asked for, so
  // callers check the size before indexing. A count of 0 is met at once.
  std::vector<Frame> wait_frames(size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    return frames_;
  }
  size_t connections() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

  static std::string make_frame(std::uint32_t op, const std::string& body) {
    return make_frame(op, body, static_cast<std::uint32_t>(body.size()));
  }
  // The length is given apart from the body so that a test can announce a size it does not send.
  // Both numbers go out lowest byte first: 0xF0000000 becomes 00 00 00 F0.
  static std::string make_frame(std::uint32_t op, const std::string& body, std::uint32_t length) {
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i) {
      out[i] = static_cast<char>((op >> (8 * i)) & 0xFF);
      out[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return out + body;
  }

 private:
  void serve() {
    while (running_) {
      // A failed accept ends the loop, which is how stop() gets the thread to finish.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
        clients_.push_back(c);
      }
      // A reader per connection, so that one client staying connected does not hold up the next
      // accept.
      std::thread([this, c] { read_client(c); }).detach();
    }
  }

  // Handles one connection until it closes or sends a frame with op 2. A read cut short, in the
  // header or the body, ends it too.
  void read_client(int c) {
    while (true) {
      unsigned char header[8];
      if (!read_exact(c, header, 8)) break;
      std::uint32_t op = 0, len = 0;
      for (int i = 0; i < 4; ++i) {
        // Widened to unsigned before the shift, as a top byte of 0x80 or more would otherwise move
        // into the sign bit of an int.
        op |= static_cast<std::uint32_t>(header[i]) << (8 * i);
        len |= static_cast<std::uint32_t>(header[4 + i]) << (8 * i);
      }
      std::string body(len, '\0');
      if (!read_exact(c, reinterpret_cast<unsigned char*>(body.data()), len)) break;
      std::string answer;
      {
        // Recording the frame, copying the answer and waking the waiters share one lock; the send
        // comes after it, so a slow client cannot block the test thread.
        std::lock_guard lock(mutex_);
        frames_.push_back({op, Json::parse(body)});
        answer = answer_;
        changed_.notify_all();
      }
      // Only a handshake, op 0, is answered. With an empty answer the connection stays open and
      // silent, which drives the client into its time limit.
      if (op == 0 && !answer.empty()) ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (op == 2) break;
    }
    ::close(c);
  }

  // One recv() may deliver only part of what was asked, so it repeats until n bytes are in. The
  // end of the stream and an error both give false.
  static bool read_exact(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  fs::path path_;
  int fd_ = -1;
  // Atomic because serve() reads it without taking the mutex.
  std::atomic<bool> running_{false};
  std::thread thread_;
  // Guards the frames, the clients, the accepted count and the answer, which the test, the
  // accepting thread and the readers all touch.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::vector<int> clients_;
  size_t accepted_ = 0;
  std::string answer_ = make_frame(1, R"({"cmd":"DISPATCH","evt":"READY"})");
};

// The loop on a thread of its own with short periods, stopped when the test ends.
class Presence {
 public:
  Presence(const fs::path& folder, const fs::path& env_folder, std::chrono::milliseconds refresh = 200ms,
           std::chrono::milliseconds io_timeout = 1s) {
    DiscordLoopOptions o;
    o.refresh = refresh;
    o.retry = 150ms;
    o.io_timeout = io_timeout;
    // The first folder does not exist, so the loop has to move on to the second to find the
    // socket.
    o.folders = {folder / "missing", folder};
    o.env_folder = env_folder;
    // Called on the loop's thread while the test may be reading the lines, hence the lock.
    o.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    o.keep_running = [this] { return running_.load(); };
    // The options are captured by copy, since the local object is gone once the constructor
    // returns.
    thread_ = std::thread([o] { discord_presence_loop("1234", o); });
  }
  ~Presence() {
    // The loop learns of the end through keep_running. The join must finish before the members go,
    // because both callbacks reach into this object.
    running_ = false;
    thread_.join();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return done();
}

}  // namespace

TEST(Dotenv, Entries) {
  ::setenv("BRIVANE_TEST_HOME_DIR", "/home/me", 1);
  ::unsetenv("BRIVANE_TEST_UNSET");
  const std::string text =
      "# comment\n"
      "  # indented comment\n"
      "\n"
      "PLAIN=value\n"
      "SPACED =  spaced value   # comment\n"
      "HASH=a#b\n"
      "export EXPORTED=yes\n"
      "SINGLE='it''s $HOME'\n"
      "DOUBLE=\"line\\nnext \\\"q\\\"\"\n"
      "MULTI=\"one\n two\"\n"
      "FROM_ENV=${BRIVANE_TEST_HOME_DIR}/x\n"
      "FROM_EARLIER=$PLAIN-$BRIVANE_TEST_UNSET.\n"
      "1BAD=skipped\n"
      "NOEQUALS\n"
      "EMPTY=\n"
      "DUP=first\n"
      "DUP=second\n"
      "dotted.name=ok\n"
      "BADUTF=\xff\n";
  struct Case {
    const char* key;
    std::optional<std::string> want;
  };
  // SINGLE shows a quoted value ending at its closing quote, so 'it''s $HOME' gives "it". In HASH
  // the # has no space before it and stays part of the value, unlike in SPACED. An unset variable
  // expands to nothing, which makes FROM_EARLIER "value-.", and of two DUP lines the first wins.
  // EMPTY is found and empty, which differs from not being found.
  const Case cases[] = {
      {"PLAIN", "value"},          {"SPACED", "spaced value"},   {"HASH", "a#b"},
      {"EXPORTED", "yes"},         {"SINGLE", "it"},             {"DOUBLE", "line\nnext \"q\""},
      {"MULTI", "one\n two"},      {"FROM_ENV", "/home/me/x"},   {"FROM_EARLIER", "value-."},
      {"1BAD", std::nullopt},      {"NOEQUALS", std::nullopt},   {"EMPTY", ""},
      {"DUP", "first"},            {"dotted.name", "ok"},        {"BADUTF", std::nullopt},
      {"plain", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dotenv_value(text, c.key), c.want) << c.key;
}

TEST(Dotenv, ApplicationIdPrecedence) {
  TempDir root;
  fs::create_directories(root / "app");
  auto here = root.path() / "app";
  ::unsetenv("BRIVANE_DISCORD_CLIENT_ID");
  EXPECT_EQ(discord_application_id(here), "");  // the build names no default

  write_file(root / ".env", "BRIVANE_DISCORD_CLIENT_ID=from-parent\n");
  EXPECT_EQ(discord_application_id(here), "from-parent");
  // Beats the parent's file, and blanks go both around the equals sign and inside the quotes: ' 42
  // ' gives 42. The second line, 43, loses to the first.
  write_file(here / ".env", "BRIVANE_DISCORD_CLIENT_ID = ' 42 '\nBRIVANE_DISCORD_CLIENT_ID=43\n");
  EXPECT_EQ(discord_application_id(here), "42");
  write_file(here / ".env", "#BRIVANE_DISCORD_CLIENT_ID=9\nBRIVANE_DISCORD_CLIENT_ID=\n");
  EXPECT_EQ(discord_application_id(here), "");  // empty here: the parent is not consulted
  ::setenv("BRIVANE_DISCORD_CLIENT_ID", "  ", 1);
  write_file(here / ".env", "BRIVANE_DISCORD_CLIENT_ID=7\n");
  EXPECT_EQ(discord_application_id(here), "");  // blank in the environment turns presence off
  ::setenv("BRIVANE_DISCORD_CLIENT_ID", "env-id", 1);
  EXPECT_EQ(discord_application_id(here), "env-id");
  ::unsetenv("BRIVANE_DISCORD_CLIENT_ID");
}

TEST(DiscordPresence, HandshakeActivityAndRefreshes) {
  TempDir dir;
  ::unsetenv("BRIVANE_DISCORD_LARGE_IMAGE");
  FakeDiscord discord(dir.path());
  write_file(dir / ".env", "BRIVANE_DISCORD_LARGE_IMAGE=first-image\n");
  // Run inside a lambda so that the loop has stopped before the frames are checked.
  auto frames = [&] {
    Presence presence(dir.path(), dir.path());
    // Waits for the handshake and the first activity before the file changes, so that activity is
    // sure to carry "first-image".
    auto got = discord.wait_frames(2);
    write_file(dir / ".env", "BRIVANE_DISCORD_LARGE_IMAGE=  \n");
    return discord.wait_frames(4);
  }();
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0].op, 0u);
  EXPECT_EQ(frames[0].payload, (Json{{"v", 1}, {"client_id", "1234"}}));

  const Json& set = frames[1].payload;
  EXPECT_EQ(frames[1].op, 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : set.items()) keys.push_back(k);
  // Json iterates its keys in sorted order, so this comparison does not depend on the order sent,
  // and an extra key would fail it.
  EXPECT_EQ(keys, (std::vector<std::string>{"args", "cmd", "nonce"}));
  EXPECT_EQ(set["cmd"], "SET_ACTIVITY");
  EXPECT_TRUE(std::regex_match(set["nonce"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The loop runs on a thread of the test, so the process it reports is the test's own.
  EXPECT_EQ(set["args"]["pid"], ::getpid());
  Json activity = set["args"]["activity"];
  auto start = activity["timestamps"]["start"].get<std::int64_t>();
  // The start is in whole seconds since 1970; a value in milliseconds would miss by far more than
  // 30.
  EXPECT_NEAR(static_cast<double>(start), static_cast<double>(std::time(nullptr)), 30);
  EXPECT_EQ(activity, (Json{{"name", "vibecoding with brivane"},
                            {"details", "vibecoding with brivane"},
                            {"state", "Desktop workflow"},
                            {"timestamps", {{"start", start}}},
                            {"assets", {{"large_image", "first-image"}, {"large_text", "brivane"}}}}));
  // Refreshes carry a new nonce, the same start, and the image as ".env" says it now.
  const Json& later = frames.back().payload;
  // The last frame is used rather than the third, which leaves a further refresh for the changed
  // file to take effect.
  EXPECT_EQ(later["args"]["activity"]["timestamps"]["start"], start);
  EXPECT_NE(later["nonce"], set["nonce"]);
  // A blank image setting falls back to "brivane".
  EXPECT_EQ(later["args"]["activity"]["assets"]["large_image"], "brivane");
}

TEST(DiscordPresence, ReconnectsWithTheSameStartAndLogsEachFailedAttempt) {
  TempDir dir;
  // Held by pointer so that the test can end it half-way while the loop runs on.
  auto discord = std::make_unique<FakeDiscord>(dir.path());
  Presence presence(dir.path(), dir.path());
  auto first = discord->wait_frames(2);
  ASSERT_GE(first.size(), 2u);
  auto start = first[1].payload["args"]["activity"]["timestamps"]["start"];
  discord.reset();  // Discord quits
  // Two lines rather than one, to show that the loop tries again after a failure and reports that
  // attempt as well.
  ASSERT_TRUE(eventually([&] { return presence.lines().size() >= 2; }));
  for (const auto& line : presence.lines()) EXPECT_TRUE(line.starts_with("Discord RPC unavailable: ")) << line;

  FakeDiscord again(dir.path(), '3');  // back, on another digit
  auto frames = again.wait_frames(2);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].op, 0u);
  // A new connection begins with a new handshake but keeps the first start time, so the elapsed
  // time does not begin again.
  EXPECT_EQ(frames[1].payload["args"]["activity"]["timestamps"]["start"], start);
}

TEST(DiscordPresence, SilentOrHugeAnswersAreFailedAttempts) {
  TempDir dir;
  FakeDiscord discord(dir.path());
  discord.answer_with("");  // accepts, never answers
  {
    // The shorter limit of 300 ms lets two silent attempts run out quickly.
    Presence presence(dir.path(), dir.path(), 200ms, 300ms);
    ASSERT_TRUE(eventually([&] { return presence.lines().size() >= 2; }));
    EXPECT_NE(presence.lines()[0].find("timed out"), std::string::npos) << presence.lines()[0];
  }
  // Only the 8 header bytes are sent, so the announced length alone must bring the refusal.
  discord.answer_with(FakeDiscord::make_frame(1, "", 0xF0000000u));  // a length of almost 4 GiB
  {
    Presence presence(dir.path(), dir.path());
    ASSERT_TRUE(eventually([&] { return !presence.lines().empty(); }));
    EXPECT_NE(presence.lines()[0].find("too large"), std::string::npos) << presence.lines()[0];
  }
  // The length matches the 8 characters of "not json", so the frame is well formed and only its
  // content is wrong.
  discord.answer_with(FakeDiscord::make_frame(1, "not json", 8));
  {
    Presence presence(dir.path(), dir.path());
    ASSERT_TRUE(eventually([&] { return !presence.lines().empty(); }));
    EXPECT_NE(presence.lines()[0].find("not JSON"), std::string::npos) << presence.lines()[0];
  }
  // None of these attempts got further than the handshake.
  for (const auto& f : discord.wait_frames(0, 0ms)) EXPECT_EQ(f.op, 0u);
}

TEST(DiscordPresence, AnotherUsersSocketIsPassedOver) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  TempDir dir;
  // Lets the child create its socket here after it has given up root.
  fs::permissions(dir.path(), fs::perms::all);
  // A child of another user listens; our socket of the same name does not exist.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, changing the group would be refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir.path() / "discord-ipc-0").c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "discord-ipc-0"); }));
  {
    Presence presence(dir.path(), dir.path());
    ASSERT_TRUE(eventually([&] { return !presence.lines().empty(); }));
    EXPECT_NE(presence.lines()[0].find("another user"), std::string::npos) << presence.lines()[0];
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}
