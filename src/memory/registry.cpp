// The registry of space indexes: resolving a space, the cache, and the indexing threads.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "memory/indexer.hpp"
#include "memory/memory_db.hpp"
#include "memory/memory_registry.hpp"
#include "memory/memory_settings.hpp"
#include "memory/memory_texts.hpp"
#include "memory/text_utf8.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "shell/command_table.hpp"

namespace brivane {

namespace fs = std::filesystem;

// The free function comes back to this registry through the app's state for its cache.
memory::Result<memory::MemoryIndexConfig> MemoryRegistry::open_space(App& app, std::string_view space_id,
                                                                     const std::optional<std::string>& folder) {
  return memory::open_space(app, space_id, folder);
}

memory::Status MemoryRegistry::schedule_indexing(App& app, memory::MemoryIndexConfig config) {
  return memory::schedule_indexing(app, std::move(config));
}

// Returns a copy, so the caller can use it after the lock is released while another thread
// replaces or clears the entry.
std::optional<memory::MemoryIndexConfig> MemoryRegistry::cached(const std::string& key) {
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

void MemoryRegistry::store(const std::string& key, const memory::MemoryIndexConfig& config) {
  std::lock_guard lock(cache_mutex_);
  cache_[key] = config;
}

std::vector<memory::MemoryIndexConfig> MemoryRegistry::cached_configs() {
  std::lock_guard lock(cache_mutex_);
  std::vector<memory::MemoryIndexConfig> out;
  for (const auto& [key, config] : cache_) out.push_back(config);
  return out;
}

// A cached config keeps the file size limit it was made with; after clearing, the next open_space
// reads the settings again.
void MemoryRegistry::clear_cache() {
  std::lock_guard lock(cache_mutex_);
  cache_.clear();
}

MemoryRegistry::MemoryRegistry() : writes_(std::make_unique<CommandThread>()) {}

MemoryRegistry::~MemoryRegistry() = default;

// Returns the write's own status when it ran at once on the calling thread, or nothing when it was
// queued. The waiting count is shared by all spaces: if a write for indexing space A waits, a
// write for idle space B sees a count of 1, raises it to 2 and queues behind it. No write that
// sees a queued one overtakes it.
std::optional<memory::Status> MemoryRegistry::write_now_or_later(const std::string& space_id,
                                                                  std::function<memory::Status()> write) {
  bool now = !is_indexing(space_id);
  {
    std::lock_guard lock(writes_mutex_);
    now = now && writes_waiting_ == 0;
    if (!now) ++writes_waiting_;
  }
  if (now) return write();
  // The job captures this, so the registry must outlive it. The caller has its answer by then, so
  // a failure can only be logged.
  writes_->post([this, write = std::move(write)] {
    if (auto s = memory::retry_while_locked(write); !s) std::fprintf(stderr, "DAVevaza: %s\n", s.error().c_str());
    std::lock_guard lock(writes_mutex_);
    // Lowered only after the write has finished, so a write arriving while this one runs still
    // queues behind it.
    --writes_waiting_;
  });
  return std::nullopt;
}

bool MemoryRegistry::finish_writes(std::chrono::milliseconds limit) { return writes_->drain(limit); }

// Testing and marking happen under one lock, so of two simultaneous callers only one gets true.
// That caller must see to it that end_indexing is called.
bool MemoryRegistry::begin_indexing(const std::string& space_id) {
  std::lock_guard lock(indexing_mutex_);
  return indexing_.insert(space_id).second;
}

void MemoryRegistry::end_indexing(const std::string& space_id) {
  std::lock_guard lock(indexing_mutex_);
  indexing_.erase(space_id);
}

// The answer may be out of date as soon as the lock is released; begin_indexing is the call that
// claims a space.
bool MemoryRegistry::is_indexing(const std::string& space_id) {
  std::lock_guard lock(indexing_mutex_);
  return indexing_.count(space_id) > 0;
}

bool MemoryRegistry::any_indexing() {
  std::lock_guard lock(indexing_mutex_);
  return !indexing_.empty();
}

namespace memory {

namespace {
// A higher nice value means a lower priority, and raising it needs no special privilege on Linux.
constexpr int kIndexingNice = 10;
}  // namespace

namespace {

// The id becomes the database's file name and the first part of the cache key. Leaving out '/',
// '.' and the zero byte keeps the name inside the memory folder and the key's separator
// unambiguous.
bool valid_space_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string no_folder(std::string_view space_id) {
  return std::string(text::kNoFolderBefore) + std::string(space_id) + text::kNoFolderAfter;
}

}  // namespace

// Only a failure to find the data folder is an error. An unreadable file, malformed JSON or a
// value that is no array counts as an empty list; the false argument makes the parser return a
// discarded value and not throw.
Result<nlohmann::json> read_spaces_list() {
  auto dir = app_data_dir();
  if (!dir.ok()) return Error{dir.error};
  std::string text;
  if (!read_whole_file(dir.path / "store" / "brivane-spaces.json", text).empty()) return nlohmann::json::array();
  auto list = nlohmann::json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return nlohmann::json::array();
  return list;
}

// Keeps the list's order and any repeated ids; entries lacking a text id or text workdir are
// skipped.
std::vector<std::pair<std::string, std::string>> space_folders(const nlohmann::json& spaces) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!spaces.is_array()) return out;
  for (const auto& entry : spaces) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    auto workdir = entry.find("workdir");
    if (id == entry.end() || workdir == entry.end() || !id->is_string() || !workdir->is_string()) continue;
    out.emplace_back(id->get<std::string>(), workdir->get<std::string>());
  }
  return out;
}

// The list is searched with the id as passed, while the file name and the key use the trimmed one.
// So " a1 " with a folder opens a1, but without one it needs an entry spelled exactly " a1 ".
Result<MemoryIndexConfig> open_space(App& app, std::string_view space_id, const std::optional<std::string>& folder) {
  // 1. The folder: given, or from the spaces list by the id as passed.
  std::string workdir;
  if (folder) {
    workdir = *folder;
  } else {
    auto spaces = read_spaces_list();
    if (!spaces) return Error{spaces.error()};
    // Points into the list, which ends with this block, so the workdir is copied out before then.
    // The first entry with the id decides, even if it has no usable workdir.
    const nlohmann::json* match = nullptr;
    for (const auto& entry : *spaces) {
      if (!entry.is_object()) continue;
      auto id = entry.find("id");
      if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == space_id) {
        match = &entry;
        break;
      }
    }
    if (!match) return Error{no_folder(space_id)};
    auto w = match->find("workdir");
    if (w == match->end() || !w->is_string()) return Error{no_folder(space_id)};
    workdir = w->get<std::string>();
  }
  // 2. The id.
  std::string id(trim(space_id));
  if (!valid_space_id(id)) return Error{text::kInvalidWorkspaceId};
  // 3. The canonical folder.
  // realpath, not fs::canonical: an empty folder is "not found" to the system, not an invalid argument.
  char* resolved = ::realpath(workdir.c_str(), nullptr);
  if (!resolved) return Error{text::kInvalidWorkspaceFolder + os_error_text(errno)};
  // realpath allocated this buffer; it is freed once the path holds its own copy.
  fs::path root(resolved);
  std::free(resolved);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Error{text::kNotADirectory};
  // 4, 5. A cached handle.
  auto& registry = app.state<MemoryRegistry>();
  // The zero byte is built by count because a "\0" literal would append nothing. One id with two
  // folders gets two cache entries.
  std::string key = id + std::string(1, '\0') + root.native();
  if (auto hit = registry.cached(key)) return *hit;
  // 6. A new handle, made without the lock.
  auto dir = app_data_dir();
  if (!dir.ok()) return Error{dir.error};
  fs::path memory_dir = dir.path / "memory";
  fs::create_directories(memory_dir, ec);
  if (ec) return Error{os_error_text(ec.value())};
  MemoryIndexConfig config;
  config.space_id = id;
  config.workspace_root = root;
  config.db_path = memory_dir / (id + ".sqlite3");
  config.max_file_bytes = max_file_bytes_for_kb(load_memory_settings().max_file_size_kb);
  // 7. The first open: schema and metadata.
  auto opened = open_index(config);
  // A failed open is not cached, so the next call tries again from the start.
  if (!opened) return Error{opened.error()};
  // 8. Cached (replacing what a concurrent first resolution stored meanwhile).
  registry.store(key, *opened);
  return *opened;
}

Status schedule_indexing(App& app, MemoryIndexConfig config) {
  auto& registry = app.state<MemoryRegistry>();
  std::string space_id = config.space_id;
  // A run already in progress counts as success: this request is dropped, not queued.
  if (!registry.begin_indexing(space_id)) return {};
  try {
    // The thread is detached and holds a reference to the app, so the app must outlive it. The id
    // was copied beforehand because config is moved away here, and the catch block still needs it.
    std::thread(memory_refresh_thread, std::ref(app), std::move(config), space_id).detach();
  } catch (const std::system_error& e) {
    // No thread runs for the id: it must not stay in the set.
    registry.end_indexing(space_id);
    return Status::fail("Failed to start the DAVevaza indexing thread: " + os_error_text(e.code().value()));
  }
  return {};
}

// Tries at least once, even with no patience. Errors other than a locked database are returned at
// once. The deadline is checked only after a try, so the last one may end past it.
Status retry_while_locked(const std::function<Status()>& write, std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto s = write();
    // Each try has already waited the connection's busy time-out.
    if (s || s.error().find("database is locked") == std::string::npos || std::chrono::steady_clock::now() >= deadline)
      return s;
  }
}

void memory_refresh_thread(App& app, MemoryIndexConfig config, std::string space_id) {
  // Background work: the run and the helper threads it starts (they inherit this) yield the
  // processor to terminals and the window.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kIndexingNice);
  auto summary = refresh_index(config);
  // The space is released before the event goes out; otherwise a listener that answers by
  // scheduling a new run would find the id still taken and its request would be dropped.
  app.state<MemoryRegistry>().end_indexing(space_id);
  nlohmann::json payload;
  payload["spaceId"] = config.space_id;
  // Exactly one of result and error is null.
  payload["result"] = summary ? nlohmann::json(summary_json(*summary)) : nlohmann::json(nullptr);
  payload["error"] = summary ? nlohmann::json(nullptr) : nlohmann::json(summary.error());
  emit_json(app, text::kMemoryUpdated, payload);
}

}  // namespace memory

}  // namespace brivane
