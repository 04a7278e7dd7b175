#include "support/host_client.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace brivane::testing {

std::string base64_decode(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("bad base64");
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

HostProcess::HostProcess(std::map<std::string, std::string> env, std::optional<std::string> controlling_terminal,
                         std::vector<std::string> args) {
  data_home_ = temp_.path() / "data";
  std::filesystem::create_directories(data_home_);
  if (!env.count("XDG_DATA_HOME")) env["XDG_DATA_HOME"] = data_home_.string();
  else data_home_ = env["XDG_DATA_HOME"];

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // BRIVANE_TEST_HOST runs the tests against another build of the host (an older one, say).
  const char* host = std::getenv("BRIVANE_TEST_HOST") ? std::getenv("BRIVANE_TEST_HOST") : BRIVANE_HOST_PATH;
  pid_ = ::fork();
  if (pid_ == 0) {
    if (controlling_terminal) {
      ::setsid();
      int tty = ::open(controlling_terminal->c_str(), O_RDWR);
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) < 0) ::_exit(126);
    }
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    std::vector<char*> argv{const_cast<char*>(host)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(host, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  to_host_ = in_pipe[1];
  from_host_ = out_pipe[0];
  ::close(err_pipe[1]);
  stderr_from_host_ = err_pipe[0];
  reader_ = std::thread([this] { read_loop(); });
  stderr_reader_ = std::thread([this] { read_stderr_loop(); });
}

HostProcess::~HostProcess() {
  if (to_host_ >= 0) ::close(to_host_);
  bool exited;
  {
    std::lock_guard lock(mutex_);
    exited = exited_;
  }
  if (pid_ > 0 && !exited) ::kill(pid_, SIGKILL);
  if (reader_.joinable()) reader_.join();
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  // Children of the host may still hold its standard error: the reader stops on the flag.
  stopping_ = true;
  if (stderr_reader_.joinable()) stderr_reader_.join();
  if (from_host_ >= 0) ::close(from_host_);
  if (stderr_from_host_ >= 0) ::close(stderr_from_host_);
}

void HostProcess::read_stderr_loop() {
  char chunk[4096];
  while (!stopping_) {
    pollfd p{stderr_from_host_, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(stderr_from_host_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    (void)!::write(2, chunk, static_cast<size_t>(n));
    std::lock_guard lock(mutex_);
    stderr_.append(chunk, static_cast<size_t>(n));
    changed_.notify_all();
  }
}

std::string HostProcess::stderr_text() {
  std::lock_guard lock(mutex_);
  return stderr_;
}

std::string HostProcess::wait_stderr(const std::function<bool(const std::string&)>& done,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return done(stderr_); });
  return stderr_;
}

void HostProcess::read_loop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(from_host_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto received = std::chrono::steady_clock::now();
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto msg = Json::parse(buffer.substr(start, nl - start), nullptr, false);
      if (msg.is_discarded()) continue;
      std::lock_guard lock(mutex_);
      if (msg.contains("channel")) {
        channels_[msg["channel"].get<std::uint64_t>()] += base64_decode(msg["data"].get<std::string>());
      } else if (msg.contains("event")) {
        events_.emplace_back(msg["event"].get<std::string>(), msg["payload"]);
      } else if (msg.contains("id") && msg["id"].is_number_integer()) {
        Reply r;
        r.ok = msg.contains("ok");
        r.value = r.ok ? msg["ok"] : msg["err"];
        r.received = received;
        replies_[msg["id"].get<int>()] = r;
      }
      changed_.notify_all();
    }
    buffer.erase(0, start);
  }
  std::lock_guard lock(mutex_);
  exited_ = true;
  changed_.notify_all();
}

int HostProcess::send(const std::string& cmd, const Json& args) {
  return send_request({{"cmd", cmd}, {"args", args}});
}

Reply HostProcess::call_text(const std::string& cmd, const std::string& args_text, std::chrono::milliseconds timeout) {
  return wait_reply(send_request({{"cmd", cmd}, {"argsText", args_text}}), timeout);
}

int HostProcess::send_request(Json request) {
  int id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  request["id"] = id;
  std::string line = request.dump() + "\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(to_host_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("host write failed");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return id;
}

Reply HostProcess::wait_reply(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return replies_.count(id) || exited_; }) || !replies_.count(id))
    throw std::runtime_error("no answer from the host for call " + std::to_string(id));
  Reply r = replies_[id];
  replies_.erase(id);
  return r;
}

Reply HostProcess::call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
  return wait_reply(send(cmd, args), timeout);
}

std::optional<Json> HostProcess::wait_event(const std::string& name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  changed_.wait_for(lock, timeout, [&] {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->first == name) {
        found = it->second;
        events_.erase(it);
        return true;
      }
    }
    return exited_;
  });
  return found;
}

std::string HostProcess::channel_bytes(std::uint64_t channel) {
  std::lock_guard lock(mutex_);
  return channels_[channel];
}

std::string HostProcess::wait_channel(std::uint64_t channel, const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return done(channels_[channel]) || exited_; });
  return channels_[channel];
}

int HostProcess::close_and_wait(std::chrono::milliseconds timeout) {
  if (to_host_ >= 0) {
    ::close(to_host_);
    to_host_ = -1;
  }
  return wait_exit(timeout);
}

int HostProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      exited_ = true;
      return status;
    }
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("host did not exit");
}

}  // namespace brivane::testing
