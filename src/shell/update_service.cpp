/*
 * Runs update checks and installations on detached threads and reports through the caller's
 * callback. A check stores the offer it finds under a new handle, and download_and_install later
 * looks that handle up; mutex_ guards the offers, the handle counter and the installing flag. The
 * threads use the service through this, so it has to outlive them, and callbacks may arrive on
 * those threads.
 */
#include "shell/update_service.hpp"

#include <cstdlib>
#include <thread>

#ifndef BRIVANE_UPDATE_FEED
#define BRIVANE_UPDATE_FEED ""
#endif
#ifndef BRIVANE_UPDATE_PUBKEY
#define BRIVANE_UPDATE_PUBKEY ""
#endif

namespace brivane {

UpdateSettings update_settings(bool automation, const std::filesystem::path& program) {
  UpdateSettings s{BRIVANE_UPDATE_FEED, BRIVANE_UPDATE_PUBKEY, program.parent_path(), BRIVANE_VERSION};
  if (automation) {
    // Each variable replaces only its own field, so one can be set without the other.
    if (const char* feed = std::getenv("BRIVANE_TEST_UPDATE_FEED")) s.feed_origin = feed;
    if (const char* key = std::getenv("BRIVANE_TEST_UPDATE_PUBKEY")) s.public_key = key;
  }
  return s;
}

void UpdateService::check(std::chrono::milliseconds timeout, Answer answer) {
  if (settings_.feed_origin.empty()) return answer(false, "No update feed is configured");
  std::thread([this, timeout, answer = std::move(answer)] {
    auto feed = check_update_feed(settings_.feed_origin, timeout, settings_.current_version);
    if (!feed.error.empty()) return answer(false, feed.error);
    // No offer is a successful answer with null, unlike a feed that could not be asked.
    if (!feed.offer) return answer(true, nullptr);
    std::uint64_t rid;
    {
      std::lock_guard lock(mutex_);
      rid = next_rid_++;
      offers_[rid] = *feed.offer;
    }
    answer(true, nlohmann::json{{"version", feed.offer->version}, {"rid", rid}});
  }).detach();
}

void UpdateService::download_and_install(std::uint64_t rid, Answer answer) {
  UpdateOffer offer;
  {
    std::lock_guard lock(mutex_);
    auto it = offers_.find(rid);
    if (it == offers_.end()) return answer(false, "No such update");
    if (installing_) return answer(false, "An update is already being installed");
    // Set under the same lock as the test above, so two calls cannot both start an installation.
    // The offer is copied because the thread works without the lock.
    installing_ = true;
    offer = it->second;
  }
  std::thread([this, offer, answer = std::move(answer)] {
    auto error = install_update(offer, settings_.program_dir, settings_.public_key);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the answer goes out, so a callback may start another attempt; the offer
      // stays in the map and its handle remains usable.
      installing_ = false;
    }
    if (error.empty()) answer(true, nullptr);
    else answer(false, error);
  }).detach();
}

}  // namespace brivane
