// Launched apps on real processes through the headless host: logs, events, starts that fail,
// the ending of whole process trees, polls, and the program's end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "shell/text_utf8.hpp"
#include "support/host_client.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCap = 262144;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Alive: present in /proc and not a zombie.
bool alive(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class AppsTest : public ::testing::Test {
 protected:
  Reply launch(const std::string& id, const std::string& command, Json cwd = nullptr) {
    return host_.call("launch_app", {{"id", id}, {"command", command}, {"cwd", cwd}});
  }
  void launch_ok(const std::string& id, const std::string& command, Json cwd = nullptr) {
    auto r = launch(id, command, cwd);
    ASSERT_TRUE(r.ok) << r.error();
  }
  std::string log(const std::string& id) { return host_.call("get_app_log", {{"id", id}}).value.get<std::string>(); }
  std::vector<std::string> running() { return host_.call("list_running_apps").value.get<std::vector<std::string>>(); }
  bool is_running(const std::string& id) {
    auto ids = running();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  std::string wait_log(const std::string& id, const std::string& part) {
    std::string text;
    eventually([&] { return (text = log(id)).find(part) != std::string::npos; });
    return text;
  }
  // The chunks of the app's events joined, until they hold `size` bytes or none comes.
  std::string events_text(const std::string& id, std::size_t size) {
    std::string text;
    while (text.size() < size) {
      auto e = host_.wait_event("app-log:" + id, 5s);
      if (!e) break;
      text += e->get<std::string>();
    }
    return text;
  }
  // A process id the app wrote to a file, once the file is whole.
  pid_t pid_in(const fs::path& file) {
    std::string text;
    eventually([&] { return (text = read_file(file)).find('\n') != std::string::npos; });
    return static_cast<pid_t>(std::stol(text));
  }

  TempDir dir_;
  HostProcess host_;
};

TEST_F(AppsTest, StartErrorsAndUnknownIds) {
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    std::string command;
    Json cwd;
    std::string error;
  } cases[] = {
      {"  \t\n ", nullptr, "Command cannot be empty"},
      {"echo hi", (dir_ / "gone").string(), "No such file or directory (os error 2)"},
      {"echo hi", (dir_ / "file").string(), "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = launch("bad", c.command, c.cwd);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(running().empty());
  EXPECT_TRUE(host_.call("stop_app", {{"id", "bad"}}).value.is_null());
  EXPECT_TRUE(host_.call("remove_app", {{"id", "bad"}}).value.is_null());
  EXPECT_EQ(log("bad"), "");
}

TEST_F(AppsTest, WorkingFolderIsTheGivenOneElseTheProgramsOwn) {
  launch_ok("here", "pwd", dir_.path().string());
  EXPECT_EQ(wait_log("here", "\n"), dir_.path().string() + "\n");
  for (Json cwd : {Json(nullptr), Json("")}) {
    launch_ok("own", "pwd", cwd);
    EXPECT_EQ(wait_log("own", "\n"), fs::current_path().string() + "\n");
  }
}

// The log keeps the last 262,144 bytes, cut before a character, never inside one.
TEST_F(AppsTest, LogKeepsItsLastBytesWholeCharacters) {
  auto whole = run_process({.path = "/bin/sh", .argv = {"sh", "-c", "seq 1 60000"}}).output;
  ASSERT_GT(whole.size(), 300000u);
  launch_ok("ascii", "seq 1 60000");
  EXPECT_TRUE(eventually([&] { return log("ascii").ends_with("\n60000\n"); }));
  EXPECT_EQ(log("ascii"), whole.substr(whole.size() - kCap));

  // 100,000 three-byte characters: the cut falls inside one, which goes whole.
  launch_ok("euro", "yes € | tr -d '\\n' | head -c 300000");
  EXPECT_EQ(events_text("euro", 300000).size(), 300000u);  // a log is written before its event
  std::string text = log("euro");
  EXPECT_EQ(text.size(), kCap - 1);
  std::string euros;
  for (std::size_t i = 0; i < text.size() / 3; ++i) euros += "€";
  EXPECT_EQ(text, euros);
}

TEST_F(AppsTest, CharacterSplitBetweenReadsArrivesWhole) {
  std::string content = std::string(8191, 'a') + "é\n";
  std::ofstream(dir_ / "split", std::ios::binary) << content;
  launch_ok("split", "cat split", dir_.path().string());
  EXPECT_EQ(events_text("split", content.size()), content);
  EXPECT_EQ(log("split"), content);
}

TEST_F(AppsTest, OutputAndErrorsShareTheLogAndTheEvents) {
  launch_ok("both", "echo to-out; echo to-err >&2");
  std::string events = events_text("both", 14);
  std::string text = wait_log("both", "to-err");
  for (const auto& part : {"to-out\n", "to-err\n"}) {
    EXPECT_NE(events.find(part), std::string::npos) << part;
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

// Standard input is at its end at once; only descriptors 0 to 2 are open; a closed pipe ends a
// writer quietly.
TEST_F(AppsTest, WhatTheAppInherits) {
  struct Case {
    std::string command;
    std::string log;
  } cases[] = {
      {"cat; echo after-cat", "after-cat\n"},
      {"ls /proc/$$/fd", "0\n1\n2\n"},
      {"yes | head -1", "y\n"},
  };
  for (const auto& c : cases) {
    launch_ok("app", c.command);
    EXPECT_TRUE(eventually([&] { return !is_running("app"); })) << c.command;
    std::this_thread::sleep_for(200ms);  // what the app wrote last reaches the log
    EXPECT_EQ(log("app"), c.log) << c.command;
  }
}

TEST_F(AppsTest, AppThatEndsIsFoundStoppedByOnePollAndKeepsItsLog) {
  launch_ok("bye", "echo bye; echo $$ > pid", dir_.path().string());
  pid_t pid = pid_in(dir_ / "pid");
  ASSERT_TRUE(eventually([&] { return !alive(pid); }));
  EXPECT_FALSE(is_running("bye"));
  EXPECT_FALSE(is_running("bye"));
  EXPECT_EQ(wait_log("bye", "bye"), "bye\n");
}

// Stop and relaunch end the whole tree: the shell, a child in its group, and a grandchild in a
// session of its own that ignores SIGTERM (ended by SIGKILL after the grace).
TEST_F(AppsTest, StopAndRelaunchEndTheWholeTree) {
  const std::string tree =
      "echo $$ > p0; sleep 300 & echo $! > p1; "
      "setsid sh -c 'trap \"\" TERM; echo $$ > p2; while :; do sleep 1; done' & wait";
  for (std::string how : {"stop", "relaunch", "remove"}) {
    fs::path folder = dir_ / how;
    fs::create_directories(folder);
    launch_ok(how, tree, folder.string());
    std::vector<pid_t> pids = {pid_in(folder / "p0"), pid_in(folder / "p1"), pid_in(folder / "p2")};
    for (pid_t p : pids) ASSERT_TRUE(alive(p)) << how;
    if (how == "relaunch") {
      // The new process starts only once the old tree is gone.
      launch_ok(how, "echo second");
      for (pid_t p : pids) EXPECT_FALSE(alive(p)) << how;
      EXPECT_EQ(wait_log(how, "second"), "second\n");
      continue;
    }
    EXPECT_TRUE(host_.call(how + "_app", {{"id", how}}).value.is_null());
    EXPECT_FALSE(is_running(how));
    for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return !alive(p); })) << how;
  }
}

TEST_F(AppsTest, FailedRelaunchLeavesTheRunningAppAlone) {
  launch_ok("keep", "echo first; sleep 300");
  wait_log("keep", "first");
  auto r = launch("keep", "echo second", (dir_ / "gone").string());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(is_running("keep"));
  EXPECT_EQ(log("keep"), "first\n");
}

TEST_F(AppsTest, RelaunchWaitingForTheOldTreeHoldsUpNoOtherCommand) {
  // An app that ignores SIGTERM takes the whole grace to end.
  launch_ok("stubborn", "trap '' TERM; echo up; while :; do sleep 1; done");
  wait_log("stubborn", "up");
  auto started = std::chrono::steady_clock::now();
  int relaunch = host_.send("launch_app", {{"id", "stubborn"}, {"command", "echo again"}, {"cwd", nullptr}});
  std::this_thread::sleep_for(100ms);
  // The tool's poll, a log read and any other command answer meanwhile.
  int poll = host_.send("list_running_apps");
  int read = host_.send("get_app_log", {{"id", "stubborn"}});
  auto other = host_.call("load_all_store");
  EXPECT_TRUE(other.ok) << other.error();
  auto polled = host_.wait_reply(poll);
  auto logged = host_.wait_reply(read);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);  // well within the 1,500 ms grace
  EXPECT_EQ(polled.value, Json::array());  // the old app is ending, the new one not started
  EXPECT_EQ(logged.value, "up\n");
  auto r = host_.wait_reply(relaunch);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
  EXPECT_EQ(wait_log("stubborn", "again"), "again\n");
}

TEST_F(AppsTest, StopOrRemoveDuringARelaunchStartsNothing) {
  for (const char* command : {"stop_app", "remove_app"}) {
    SCOPED_TRACE(command);
    auto started = dir_ / (std::string("started-") + command);
    launch_ok("stubborn", "trap '' TERM; echo up; while :; do sleep 1; done");
    wait_log("stubborn", "up");
    int relaunch = host_.send("launch_app", {{"id", "stubborn"}, {"command", "echo $$ > '" + started.string() + "'; exec sleep 300"}, {"cwd", nullptr}});
    std::this_thread::sleep_for(100ms);
    auto r = host_.call(command, {{"id", "stubborn"}});
    ASSERT_TRUE(r.ok) << r.error();
    r = host_.wait_reply(relaunch);
    ASSERT_TRUE(r.ok) << r.error();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(started));
    EXPECT_TRUE(running().empty());
  }
}

TEST_F(AppsTest, RelaunchedListenerGetsItsPortBack) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  std::string command = "node -e \"require('net').createServer().listen(" + std::to_string(ntohs(addr.sin_port)) +
                        ", '127.0.0.1', () => console.log('listening'))\"";
  for (int round = 0; round < 2; ++round) {
    launch_ok("server", command);
    std::string text;
    EXPECT_TRUE(eventually([&] {
      text = log("server");
      return text.find("listening") != std::string::npos || text.find("Error") != std::string::npos;
    })) << round;
    EXPECT_EQ(text, "listening\n") << round;
  }
}

TEST_F(AppsTest, ClosingTheHostsInputEndsRunningApps) {
  launch_ok("left", "echo $$ > p0; sleep 300 & echo $! > p1; wait", dir_.path().string());
  pid_t shell = pid_in(dir_ / "p0"), child = pid_in(dir_ / "p1");
  host_.close_and_wait();
  EXPECT_TRUE(eventually([&] { return !alive(shell) && !alive(child); }));
}

}  // namespace
