#pragma once
// The updater as the page reaches it ("plugin:updater|check" and "|download_and_install"): checks
// and installations run on threads of their own and answer through a callback; the page never
// passes an address, only the handle of an offer a check gave. One installation at a time.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/updater.hpp"

namespace brivane {

struct UpdateSettings {
  std::string feed_origin;  // empty: no feed is configured
  std::string public_key;   // base64 text of a minisign public key file
  std::filesystem::path program_dir;
  std::string current_version;
};

// The build's feed and key; with `automation` only, BRIVANE_TEST_UPDATE_FEED and
// BRIVANE_TEST_UPDATE_PUBKEY replace both (for the end-to-end tests).
UpdateSettings update_settings(bool automation, const std::filesystem::path& program);

class UpdateService {
 public:
  using Answer = std::function<void(bool ok, nlohmann::json value)>;
  explicit UpdateService(UpdateSettings settings) : settings_(std::move(settings)) {}

  // null when no newer version is offered, else {"version", "rid"}.
  void check(std::chrono::milliseconds timeout, Answer answer);
  // Installs the offer of the handle; null on success.
  void download_and_install(std::uint64_t rid, Answer answer);

  const UpdateSettings& settings() const { return settings_; }

 private:
  UpdateSettings settings_;
  std::mutex mutex_;
  std::map<std::uint64_t, UpdateOffer> offers_;
  std::uint64_t next_rid_ = 1;
  bool installing_ = false;
};

}  // namespace brivane
