#pragma once
// ScreenshotState: the managed state of screenshots.
#include <filesystem>
#include <mutex>
#include <optional>

namespace brivane {

struct ScreenshotState {
  std::mutex mutex;
  std::optional<std::filesystem::path> temp_path;  // no flow sets it
};

}  // namespace brivane
