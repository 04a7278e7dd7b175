#pragma once
// The program's own updater: the feed that offers a newer version, the download of its package
// (streamed to disk), the minisign check against the build's public key, and the installation that
// puts the package's files in place of the program's, all or nothing.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

// Semantic-version precedence: negative, zero or positive as a is below, equal to or above b;
// nothing when either text is not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct UpdateOffer {
  std::string version;
  std::string url;        // the package: a gzip-compressed tar of the program's folder
  std::string signature;  // base64 text of the package's minisign signature file
};

// The offer in a feed answer for this platform ("linux-" + machine), when its version is above
// `current`; nothing for no update or an answer that does not fit.
std::optional<UpdateOffer> parse_update_feed(std::string_view text, std::string_view current, std::string_view platform);
// "linux-x86_64", "linux-aarch64", ...
std::string update_platform_key();

// An address the updater may fetch: https, or http to a loopback host only.
bool allowed_update_url(std::string_view url);

struct FeedAnswer {
  std::optional<UpdateOffer> offer;
  std::string error;  // the feed could not be asked; empty otherwise
};
// GET <origin>/api/updater/latest.json (certificates and host checked), read up to 1 MiB.
FeedAnswer check_update_feed(const std::string& origin, std::chrono::milliseconds timeout, std::string_view current);

struct DownloadLimits {
  long low_speed_bytes = 1024;                // below this many bytes a second ...
  std::chrono::seconds low_speed_time{60};    // ... for this long, the download fails
};

// Downloads, verifies and installs the offer into `program_dir`. Nothing runs from the package;
// on any failure the folder is as it was. An empty text on success.
std::string install_update(const UpdateOffer& offer, const std::filesystem::path& program_dir,
                           std::string_view public_key_base64, const DownloadLimits& limits = {});

// Moves each top-level entry of `fresh` into `dir`, keeping what it replaces in `old` until all
// are in; on a failure everything moved is put back and the failure's text is answered.
std::string swap_in_update(const std::filesystem::path& fresh, const std::filesystem::path& dir,
                           const std::filesystem::path& old);

}  // namespace brivane
