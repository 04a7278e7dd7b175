/*
 * Builds a disposable Secret Service out of two child processes and queries it through dbus-send.
 * The constructor works in a fixed order: it writes the bus configuration, starts the bus, waits
 * for its socket, then starts the keyring against that address and polls until the login keyring
 * answers. Tests then pass the address to a host process and compare what the host stored with a
 * count taken over the same bus.
 */
#pragma once
// A real Secret Service for one test: a private D-Bus session bus (no service activation, so
// nothing else can start on it) and a gnome-keyring daemon with an unlocked login keyring, both
// in a throw-away folder. Tests never touch the keyring of the user who runs them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace brivane::testing {

class PrivateKeyring {
 public:
  PrivateKeyring() {
    auto home = temp_ / "home";
    auto run = temp_ / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    auto socket = temp_ / "bus";
    address_ = "unix:path=" + socket.string();
    auto conf = temp_ / "bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>"
                        << address_
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";

    // --nofork keeps the daemon as our direct child, so bus_pid_ is the process the destructor
    // signals and waits for.
    bus_pid_ = spawn({"dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--nopidfile"}, {}, nullptr);
    wait_until([&] { return std::filesystem::exists(socket); }, "the session bus did not start");

    // The password goes in on stdin; an empty one would create no keyring.
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_RUNTIME_DIR=" + run.string(), "DBUS_SESSION_BUS_ADDRESS=" + address_};
    keyring_pid_ =
        spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, "brivane-test");
    // A running daemon is not enough: the default alias must already lead to the login collection.
    // Until then the reply or error text lacks that path and polling goes on.
    wait_until([&] { return run_text(bus_query("ReadAlias", "string:default")).find("collection/login") != std::string::npos; },
               "the keyring did not come up");
  }

  // The keyring stops before the bus it is connected to. Both are reaped before temp_, a member,
  // is destroyed along with their files.
  ~PrivateKeyring() {
    for (pid_t pid : {keyring_pid_, bus_pid_}) {
      // Skips a pid still at -1, which kill would take as every process it may signal.
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // A copy would signal and reap the same two pids again.
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // The bus address to give a host as DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  // How many items of the keyring carry these attributes, asked of the Secret Service directly.
  int count_items(const std::string& service, const std::string& account) const {
    // dbus-send splits the dict at commas, so neither value may contain one.
    std::string out =
        run_text(bus_query("SearchItems", "dict:string:string:service," + service + ",account," + account));
    // An error reply must not pass for a count of zero.
    if (out.rfind("method return", 0) != 0) throw std::runtime_error("SearchItems failed: " + out);
    int n = 0;
    // The reply lists unlocked and locked items separately; counting path prefixes covers both,
    // and no match gives 0.
    const std::string item = "object path \"/org/freedesktop/secrets/collection/";
    for (size_t at = out.find(item); at != std::string::npos; at = out.find(item, at + 1)) ++n;
    return n;
  }

 private:
  std::vector<std::string> bus_query(const std::string& method, const std::string& arg) const {
    return {"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.secrets",
            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service." + method, arg};
  }

  // A failed exec ends the child with 127 and is not reported here; the caller notices it when
  // wait_until runs out.
  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                     const char* stdin_text) {
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      // putenv keeps the pointer, and extra_env lives until exec replaces the process.
      for (const auto& kv : extra_env) ::putenv(const_cast<char*>(kv.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    if (stdin_text) (void)!::write(in[1], stdin_text, std::char_traits<char>::length(stdin_text));
    ::close(in[1]);
    return pid;
  }

  static std::string run_text(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) {
      std::string quoted = "'";
      // Closes the quote, adds an escaped one and reopens: a'b becomes 'a'\''b'.
      for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      cmd += quoted + "' ";
    }
    cmd += "2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

  template <class F>
  static void wait_until(F ready, const char* what) {
    // 100 tries with 100 ms pauses: about 10 seconds, plus the time the checks take.
    for (int i = 0; i < 100; ++i) {
      if (ready()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error(what);
  }

  TempDir temp_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace brivane::testing
