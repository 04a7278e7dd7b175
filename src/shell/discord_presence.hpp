#pragma once
// Presence in the user's Discord client: a thread that introduces the program over Discord's local
// socket, sends its activity, refreshes it every minute and reconnects whenever Discord goes away.
// Failures are lines on standard error; nothing else waits for it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brivane {

// The application id: BRIVANE_DISCORD_CLIENT_ID from the environment, else ".env", else
// "../.env", else the build's default; trimmed. Empty: presence is off.
std::string discord_application_id(const std::filesystem::path& folder = ".");

// The activity Discord shows; the large image key is looked up anew (environment, ".env",
// "../.env"; "brivane" when empty or missing).
nlohmann::json build_discord_activity(std::int64_t start_seconds, const std::filesystem::path& folder = ".");

struct DiscordLoopOptions {
  std::chrono::milliseconds refresh{60000};
  std::chrono::milliseconds retry{30000};
  std::chrono::milliseconds io_timeout{5000};  // every read and write on the socket
  std::vector<std::filesystem::path> folders;  // searched in order for discord-ipc-0 .. -9
  std::function<void(const std::string&)> log;  // one failure line, without its line break
  std::filesystem::path env_folder = ".";      // where ".env" is looked for
  std::function<bool()> keep_running = [] { return true; };
};

// The folders Discord's socket may be in: $XDG_RUNTIME_DIR, its "app/com.discordapp.Discord" and
// "snap.discord", $TMPDIR, "/tmp".
std::vector<std::filesystem::path> discord_socket_folders();

// Runs until `keep_running` says no (for the program: the life of the process).
void discord_presence_loop(const std::string& application_id, const DiscordLoopOptions& options);

// Resolves the id and, unless it is empty, starts the loop on a detached thread with the program's
// settings. A thread that cannot start is a fatal start-up error.
void start_discord_presence();

}  // namespace brivane
