#include "memory/shared_paths.hpp"

#include <optional>

#include "memory/record_ids.hpp"

namespace brivane::memory::indexing {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

SharedPaths::SharedPaths(const Snapshot& snapshot) {
  for (const auto& [rel, file] : snapshot)
    if (rel.find(kReplacement) != std::string::npos) stored_.emplace(rel, file.hash);
}

bool SharedPaths::hold(Candidate& c) {
  if (c.rel.find(kReplacement) == std::string::npos) return false;
  held_[c.rel].push_back(std::move(c));
  return true;
}

std::vector<Candidate> SharedPaths::settle(const MemoryIndexConfig& config, IndexRefreshSummary& summary) {
  std::vector<Candidate> kept;
  for (auto& [rel, files] : held_) {
    if (files.size() == 1) {
      kept.push_back(std::move(files.front()));
      continue;
    }
    auto stored = stored_.find(rel);
    std::optional<std::string> before;
    if (stored != stored_.end()) before = stored->second;
    std::optional<Candidate> last;
    std::optional<std::string> before_last;
    for (auto& c : files) {
      auto a = admit(c, config.max_file_bytes, summary.finished_at);
      if (!a) {
        ++summary.skipped;
        continue;
      }
      auto hash = sha256_hex(a->text);
      if (last) ++(last->hash == before ? summary.unchanged : summary.indexed);
      if (last) before = last->hash;
      last = std::move(c);
      last->hash = std::move(hash);
    }
    if (!last) continue;
    bool stored_same = stored != stored_.end() && stored->second == last->hash;
    corrections_.push_back({stored_same, before == last->hash});
    last->hash.clear();
    kept.push_back(std::move(*last));
  }
  held_.clear();
  return kept;
}

void SharedPaths::correct(IndexRefreshSummary& summary) const {
  for (const auto& c : corrections_) {
    if (c.stored_same == c.before_same) continue;
    auto& from = c.stored_same ? summary.unchanged : summary.indexed;
    auto& to = c.stored_same ? summary.indexed : summary.unchanged;
    if (from == 0) continue;
    --from;
    ++to;
  }
}

}  // namespace brivane::memory::indexing
