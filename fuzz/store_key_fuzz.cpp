// The store key rule: every key it accepts names one file directly inside its folder (store,
// application data, kanban boards), and that file's name gives the same key back; a key it refuses
// creates nothing. Also checks the UTF-8 rule that decides which store files are loaded against
// the JSON library's own decoder.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "shell/app_data.hpp"
#include "workspace/kanban_board.hpp"

using namespace brivane;

namespace {

bool json_library_accepts(std::string_view bytes) {
  try {
    (void)nlohmann::json(std::string(bytes)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

void check_file(const PathResult& file, const std::filesystem::path& folder, std::string_view key,
                std::string_view ext) {
  FUZZ_CHECK(file.ok(), file.error);
  FUZZ_CHECK(file.path.parent_path() == folder, file.path.string());
  FUZZ_CHECK(file.path.filename().string() == std::string(key) + std::string(ext), file.path.string());
  // The loader's rule: the key is the name before its last dot.
  auto name = file.path.filename().string();
  FUZZ_CHECK(name.substr(0, name.rfind('.')) == key, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& home = fuzz::private_data_home();
  std::string_view key(reinterpret_cast<const char*>(data), size);
  auto app = home / kAppIdentifier;

  FUZZ_CHECK(valid_utf8(key) == json_library_accepts(key), key);

  bool valid = valid_store_key(key);
  auto store = store_file_path(key);
  auto board = kanban_board_path(std::string(key));
  if (!valid) {
    FUZZ_CHECK(!store.ok() && !board.ok(), key);
    return 0;
  }
  FUZZ_CHECK(key != "." && key != ".." && key.find('/') == std::string_view::npos && valid_utf8(key), key);
  check_file(store, app / "store", key, ".json");
  check_file(board, app / "kanban", key, ".json");
  // A real write lands where the path says and nowhere else; it fails only when the file system
  // cannot hold the name (255 bytes), and then leaves nothing behind.
  auto written = write_file_atomic(store.path, key);
  if (key.size() + 5 > 255) {
    FUZZ_CHECK(!written.empty(), key);
    FUZZ_CHECK(std::filesystem::is_empty(app / "store"), key);
    return 0;
  }
  FUZZ_CHECK(written.empty(), written + " " + store.path.string());
  std::string back;
  FUZZ_CHECK(read_whole_file(app / "store" / (std::string(key) + ".json"), back).empty() && back == key, key);
  std::filesystem::remove(store.path);
  FUZZ_CHECK(std::filesystem::is_empty(app / "store"), key);
  return 0;
}
