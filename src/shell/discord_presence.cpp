#include "shell/discord_presence.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/unix_socket.hpp"
#include "shell/app_data.hpp"
#include "shell/dotenv.hpp"
#include "shell/startup.hpp"
#include "memory/text_utf8.hpp"

#ifndef BRIVANE_DISCORD_DEFAULT_CLIENT_ID
#define BRIVANE_DISCORD_DEFAULT_CLIENT_ID ""
#endif

namespace brivane {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

enum Opcode : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2 };
// The handshake's answer is small; a length past this is no answer of Discord's.
constexpr std::uint32_t kMaxAnswerBytes = 64 * 1024;

// An environment value that is set and valid UTF-8, else the ".env" files' value.
std::optional<std::string> setting(const char* key, const std::filesystem::path& folder) {
  if (const char* value = std::getenv(key); value && valid_utf8(value)) return std::string(value);
  return read_dotenv_value(key, folder);
}

std::string uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return "00000000-0000-4000-8000-000000000000";
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string frame(Opcode op, const Json& payload) {
  std::string body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out(8, '\0');
  auto put = [&out](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, op);
  put(4, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

std::string send_activity(UnixSocket& socket, std::int64_t start, const std::filesystem::path& env_folder) {
  Json command{{"cmd", "SET_ACTIVITY"},
               {"args", {{"pid", ::getpid()}, {"activity", build_discord_activity(start, env_folder)}}},
               {"nonce", uuid_v4()}};
  return socket.send_all(frame(kFrame, command));
}

// Reads one frame and checks that its payload is UTF-8 JSON; nothing else of it matters.
std::string read_answer(UnixSocket& socket) {
  std::string header, payload;
  if (auto err = socket.recv_exact(8, header); !err.empty()) return err;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
  if (length > kMaxAnswerBytes) return "answer of " + std::to_string(length) + " bytes is too large";
  if (auto err = socket.recv_exact(length, payload); !err.empty()) return err;
  if (!valid_utf8(payload)) return "answer is not UTF-8";
  if (!Json::accept(payload)) return "answer is not JSON";
  return "";
}

// One connection attempt: the first socket of ours that opens, the handshake, its answer, the
// activity. Answers the reason of a failure.
std::string connect_and_introduce(UnixSocket& socket, const std::string& id, std::int64_t start,
                                  const DiscordLoopOptions& o) {
  std::string last = "no Discord IPC socket found";
  for (const auto& folder : o.folders)
    for (char digit = '0'; digit <= '9' && !socket.is_open(); ++digit) {
      std::string why;
      socket = UnixSocket::connect(folder / (std::string("discord-ipc-") + digit), o.io_timeout, why);
      if (!socket.is_open() && why.find("served by another user") != std::string::npos) last = why;
    }
  if (!socket.is_open()) return last;
  if (auto err = socket.send_all(frame(kHandshake, Json{{"v", 1}, {"client_id", id}})); !err.empty()) return err;
  if (auto err = read_answer(socket); !err.empty()) return err;
  return send_activity(socket, start, o.env_folder);
}

// Sleeps for the period, looking at `keep_running` now and then.
void wait_for(std::chrono::milliseconds period, const DiscordLoopOptions& o) {
  auto end = Clock::now() + period;
  while (o.keep_running() && Clock::now() < end)
    std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(100)));
}

}  // namespace

std::string discord_application_id(const std::filesystem::path& folder) {
  auto id = setting("BRIVANE_DISCORD_CLIENT_ID", folder).value_or(BRIVANE_DISCORD_DEFAULT_CLIENT_ID);
  return std::string(memory::trim(id));
}

Json build_discord_activity(std::int64_t start_seconds, const std::filesystem::path& folder) {
  std::string image(memory::trim(setting("BRIVANE_DISCORD_LARGE_IMAGE", folder).value_or("")));
  if (image.empty()) image = "brivane";
  return Json{{"name", "vibecoding with brivane"},
              {"details", "vibecoding with brivane"},
              {"state", "Desktop workflow"},
              {"timestamps", {{"start", start_seconds}}},
              {"assets", {{"large_image", image}, {"large_text", "brivane"}}}};
}

std::vector<std::filesystem::path> discord_socket_folders() {
  std::vector<std::filesystem::path> folders;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::filesystem::path r(runtime);
    folders = {r, r / "app" / "com.discordapp.Discord", r / "snap.discord"};
  }
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) folders.emplace_back(tmp);
  folders.emplace_back("/tmp");
  return folders;
}

void discord_presence_loop(const std::string& id, const DiscordLoopOptions& o) {
  auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t start = std::max<std::int64_t>(0, since.count());
  UnixSocket socket;
  bool connected = false;
  while (o.keep_running()) {
    if (!connected) {
      if (auto err = connect_and_introduce(socket, id, start, o); !err.empty()) {
        if (o.log) o.log("Discord RPC unavailable: " + err);
        socket.close();
        wait_for(o.retry, o);
        continue;
      }
      connected = true;
    }
    wait_for(o.refresh, o);
    if (!o.keep_running()) break;
    if (!send_activity(socket, start, o.env_folder).empty()) {
      // A failed refresh is silent: close, then try again at once.
      socket.send_all(frame(kClose, Json::object()));
      socket.close();
      connected = false;
    }
  }
}

void start_discord_presence() {
  std::string id = discord_application_id();
  if (id.empty()) return;
  try {
    std::thread([id] {
      DiscordLoopOptions options;
      options.folders = discord_socket_folders();
      options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
      discord_presence_loop(id, options);
    }).detach();
  } catch (const std::system_error& e) {
    exit_fatally(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace brivane
