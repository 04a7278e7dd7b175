// The normal close: SIGTERM, SIGINT and SIGHUP end the program the way the end of its input does,
// with the store writes asked before finished and every terminal's session ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>

#include "support/host_client.hpp"
#include "workspace/pty_support.hpp"

using namespace brivane::testing;

TEST(Close, SignalsCloseTheProgramNormally) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    HostProcess host;
    ASSERT_TRUE(host.call("create_pty", {{"id", "t"}, {"rows", 24}, {"cols", 80}, {"shell", "/bin/sh"},
                                         {"onData", {{"__channel", 1}}}})
                    .ok);
    // A job that ignores the hang-up a closing terminal sends: only the close ends it.
    ASSERT_TRUE(host.call("write_pty", {{"id", "t"},
                                        {"data", "sh -c 'trap \"\" HUP TERM; exec sleep 1001' &\n"
                                                 "echo \"jo\"\"b=$!;\"\n"}})
                    .ok);
    auto out = host.wait_channel(1, [](const std::string& s) {
      auto p = s.find("job=");
      return p != std::string::npos && s.find(';', p) != std::string::npos;
    });
    auto at = out.find("job=");
    ASSERT_NE(at, std::string::npos) << out;
    long job = std::stol(out.substr(at + 4));
    ASSERT_TRUE(process_alive(job));

    std::vector<int> ids;
    for (int i = 0; i < 30; ++i)
      ids.push_back(host.send("save_store", {{"key", "brivane-close"}, {"value", std::to_string(i)}}));
    ASSERT_TRUE(host.wait_reply(ids.front()).ok);
    ASSERT_EQ(::kill(host.pid(), signo), 0);
    int status = host.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(eventually([&] { return !process_alive(job); })) << "the terminal's job outlived the program";

    // The last write that was answered is the one on disk: none was cut off half-way.
    int last = -1;
    for (int i = 0; i < 30; ++i) {
      try {
        if (host.wait_reply(ids[i], std::chrono::milliseconds(1)).ok) last = i;
      } catch (const std::exception&) {
      }
    }
    std::ifstream in(host.app_data() / "store" / "brivane-close.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, std::to_string(last));
  }
}
