/*
 * Hands out one mutex per key from a process-wide table; an entry is made at the key's first use
 * and stays, so the pointer taken from it remains valid.
 */
#include "shell/store_locks.hpp"

#include <map>
#include <memory>
#include <string>

namespace brivane {

std::unique_lock<std::mutex> lock_store_key(std::string_view key) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> table;
  std::mutex* entry;
  {
    // The table's mutex covers only the lookup. Waiting for a busy key happens after it is
    // released, so other keys are not held up.
    std::lock_guard<std::mutex> guard(table_mutex);
    auto it = table.find(key);
    if (it == table.end()) it = table.emplace(std::string(key), std::make_unique<std::mutex>()).first;
    entry = it->second.get();
  }
  return std::unique_lock<std::mutex>(*entry);
}

}  // namespace brivane
