#pragma once
// ScreenshotState and SttManager: the managed state of screenshots and speech-to-text.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brivane {

struct ScreenshotState {
  std::mutex mutex;
  std::optional<std::filesystem::path> temp_path;  // no flow sets it
};

struct SttConfig {
  std::string model_path;
  std::optional<std::string> device_name;
  std::string mode = "toggle";  // "toggle" or "ptt"
  std::string shortcut_key = "CommandOrControl+Shift+Space";
  std::string language = "auto";
  std::string engine_type = "whisper";  // "whisper" or "parakeet"
};

struct SttManager {
  std::mutex mutex;
  SttConfig config;
  bool recording = false;
  std::shared_ptr<std::vector<float>> samples = std::make_shared<std::vector<float>>();
  unsigned sample_rate = 16000;
  float level = 0;
  std::shared_ptr<std::atomic<bool>> stop_signal;
  std::optional<std::thread> capture_thread;
};

}  // namespace brivane
