#pragma once
// MemoryRegistry: the cache of resolved space indexes and the set of spaces whose indexing thread
// runs, each behind its own lock (held only for one lookup, insert, removal or copy, never across
// disk or database work, never together). Every road into a space's index resolves the space with
// `open_space`; only `schedule_indexing` starts indexing threads, at most one per space id.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/index_config.hpp"
#include "memory/result.hpp"

namespace brivane {

class App;
class CommandThread;  // shell/app.hpp

class MemoryRegistry {
 public:
  // See memory::open_space and memory::schedule_indexing below.
  static memory::Result<memory::MemoryIndexConfig> open_space(App& app, std::string_view space_id,
                                                              const std::optional<std::string>& folder);
  static memory::Status schedule_indexing(App& app, memory::MemoryIndexConfig config);

  // The index cache. Key: the space id, one zero character and the canonical folder.
  std::optional<memory::MemoryIndexConfig> cached(const std::string& key);
  void store(const std::string& key, const memory::MemoryIndexConfig& config);
  std::vector<memory::MemoryIndexConfig> cached_configs();
  void clear_cache();

  // The indexing set.
  bool begin_indexing(const std::string& space_id);  // true when the id was not in the set
  void end_indexing(const std::string& space_id);
  bool is_indexing(const std::string& space_id);
  bool any_indexing();

  // A write a command asks for (a handoff note, clearing a space). It runs at once when no
  // indexing run of the space goes and no earlier write waits; otherwise it is handed off to a
  // thread of its own, where such writes run one at a time, in order, each waiting for as long as
  // a run holds the database's write lock. Either way no command waits on an indexing run.
  // Answers the write's status when it ran at once, nothing when it was handed off (a handed-off
  // write reports its own failure).
  std::optional<memory::Status> write_now_or_later(const std::string& space_id, std::function<memory::Status()> write);
  bool finish_writes(std::chrono::milliseconds limit);

  MemoryRegistry();
  ~MemoryRegistry();

 private:
  std::unique_ptr<CommandThread> writes_;
  std::mutex writes_mutex_;
  std::size_t writes_waiting_ = 0;
  std::mutex cache_mutex_;
  std::map<std::string, memory::MemoryIndexConfig> cache_;
  std::mutex indexing_mutex_;
  std::set<std::string> indexing_;
};

namespace memory {

// Resolves a space to its index handle. Without a folder, the `workdir` of the first entry of the
// spaces list ("brivane-spaces" store file) whose `id` equals the id as passed. The id is then
// trimmed and checked (ASCII letters, digits, '_' and '-'); the folder is made canonical and must be
// a directory. A cached handle is returned as it is; a new one creates the "memory" folder, takes
// the size limit from the settings, opens the database once (schema, metadata) and is cached.
// Texts: "Workspace '<id>' has no folder", "Invalid workspace ID", "Invalid workspace folder:
// <system message>", "Workspace path is not a directory", or the database's / system's message.
Result<MemoryIndexConfig> open_space(App& app, std::string_view space_id, const std::optional<std::string>& folder);

// Starts the space's indexing thread unless one runs for its id; returns at once. The thread runs
// `refresh_index`, leaves the set, then sends "memory-updated" {spaceId, result, error}.
Status schedule_indexing(App& app, MemoryIndexConfig config);

// Runs a write again while the database's write lock is held by another connection (an indexing
// run); any other outcome, or a lock held for more than `patience`, is the answer.
Status retry_while_locked(const std::function<Status()>& write,
                          std::chrono::milliseconds patience = std::chrono::minutes(30));

// The body of an indexing thread.
void memory_refresh_thread(App& app, MemoryIndexConfig config, std::string space_id);

// The spaces list from its store file: a JSON array, or an empty one when the file is missing,
// unreadable or not an array. Fails only with the application data folder's text.
Result<nlohmann::json> read_spaces_list();

// (`id`, `workdir`) of every entry where both are strings, in list order.
std::vector<std::pair<std::string, std::string>> space_folders(const nlohmann::json& spaces);

}  // namespace memory

}  // namespace brivane
