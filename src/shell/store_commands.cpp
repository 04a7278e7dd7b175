// The store and app-data commands: one JSON file per store key in "store", one plain-text file
// per app-data key in the application data folder.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shell/app_data.hpp"
#include "shell/command_groups.hpp"
#include "shell/store_locks.hpp"

namespace brivane {

namespace {

Answer save_store(App&, const Args& a) {
  // The path comes first, so a key without a usable path fails before it gets an entry in the lock
  // table. The named guard then holds the key's lock until the write is over.
  auto file = store_file_path(a.text("key"));
  if (!file.ok()) return Answer::fail(file.error);
  auto lock = lock_store_key(a.text("key"));
  if (auto err = write_file_atomic(file.path, a.text("value"), kPrivateFile); !err.empty()) return Answer::fail(err);
  return Answer::ok();
}

// Deleting a key that has no file succeeds, because ENOENT is not treated as an error; the command
// can be repeated freely.
Answer delete_store(App&, const Args& a) {
  auto file = store_file_path(a.text("key"));
  if (!file.ok()) return Answer::fail(file.error);
  auto lock = lock_store_key(a.text("key"));
  // unlink, not remove: a folder that happens to bear a store file's name is not the value.
  if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) return Answer::fail(os_error_text(errno));
  return Answer::ok();
}

// Answers an array of [key, text] pairs in the folder's own order, with the text unparsed. No key
// lock is taken here, so entries saved meanwhile may show their earlier or later value.
Answer load_all_store(App&, const Args&) {
  auto dir = app_data_dir();
  if (!dir.ok()) return Answer::fail(dir.error);
  auto store = dir.path / "store";
  Json entries = Json::array();
  DIR* d = ::opendir(store.c_str());
  if (!d) {
    // Without a store folder there are no entries, which is an empty array and not a failure.
    if (errno == ENOENT || errno == ENOTDIR) return Answer::ok(entries);
    return Answer::fail(os_error_text(errno));
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    auto dot = name.rfind('.');
    // Takes the text before the last dot as the key: "a.b.json" gives "a.b", while ".json" (dot at
    // 0), "a.JSON" and "." are passed over.
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
    std::string key = name.substr(0, dot);
    if (!valid_utf8(name)) continue;
    std::string text;
    // One unreadable or non-UTF-8 file is left out instead of failing the whole load.
    if (!read_whole_file(store / name, text).empty() || !valid_utf8(text)) continue;
    entries.push_back(Json::array({key, text}));
  }
  ::closedir(d);
  return Answer::ok(entries);
}

Answer save_app_data(App&, const Args& a) {
  auto key = a.text("key");
  // The key becomes part of a file name, so it is checked before any path is built from it.
  if (!valid_store_key(key)) return Answer::fail("Invalid store key");
  auto dir = app_data_dir();
  if (!dir.ok()) return Answer::fail(dir.error);
  // The write needs its folder, which may not exist yet at the first save.
  if (auto err = create_app_dirs(dir.path); !err.empty()) return Answer::fail(err);
  if (auto err = write_file_atomic(dir.path / (key + ".dat"), a.text("value"), kPrivateFile); !err.empty()) return Answer::fail(err);
  return Answer::ok();
}

Answer load_app_data(App&, const Args& a) {
  auto key = a.text("key");
  if (!valid_store_key(key)) return Answer::fail("Invalid store key");
  auto dir = app_data_dir();
  if (!dir.ok()) return Answer::fail(dir.error);
  std::string text;
  bool missing = false;
  auto err = read_whole_file(dir.path / (key + ".dat"), text, &missing);
  // Tested before err, so a key never saved answers null, distinct from a saved empty text, which
  // answers "".
  if (missing) return Answer::ok(nullptr);
  if (!err.empty()) return Answer::fail(err);
  if (!valid_utf8(text)) return Answer::fail(kInvalidUtf8);
  return Answer::ok(text);
}

}  // namespace

std::vector<CommandRow> store_commands() {
  using K = ArgKind;
  // Each row ties a command name to its arguments and handler; the argument names must match the
  // ones the handlers pass to a.text.
  return {
      {"save_store", Mode::Sync, {{"key", K::Text}, {"value", K::Text}}, save_store},
      {"delete_store", Mode::Sync, {{"key", K::Text}}, delete_store},
      {"load_all_store", Mode::Sync, {}, load_all_store},
      {"save_app_data", Mode::Sync, {{"key", K::Text}, {"value", K::Text}}, save_app_data},
      {"load_app_data", Mode::Sync, {{"key", K::Text}}, load_app_data},
  };
}

}  // namespace brivane
