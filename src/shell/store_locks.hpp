#pragma once
// One lock per store key (or other shared file), taken by every load-modify-save of that entry and
// by the front end's plain saves, so that no change overwrites another made in between.
#include <mutex>
#include <string_view>

namespace brivane {

// Holds the key's lock until the returned guard is dropped. Never hold it while waiting on a person.
std::unique_lock<std::mutex> lock_store_key(std::string_view key);

}  // namespace brivane
