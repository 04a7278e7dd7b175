#pragma once
// Files whose names are not valid Unicode can share one relative path once their names are made
// text (each invalid byte becomes U+FFFD), while the index keeps one file row per path. An
// indexing run sets such files apart during the walk and settles them after it, with the outcome
// of writing them one after the other under that path: each is compared with what was stored
// before it, and the last one admitted stays stored.
#include <map>
#include <string>
#include <vector>

#include "memory/index_read.hpp"
#include "memory/indexer.hpp"

namespace brivane::memory::indexing {

class SharedPaths {
 public:
  // Keeps the stored hashes of the paths that may be shared (the snapshot may be gone by the
  // time the walk ends).
  explicit SharedPaths(const Snapshot& snapshot);

  // Takes the candidate when its path holds a replaced character (it may be shared); the run
  // passes every other candidate on at once.
  bool hold(Candidate& c);

  // After the walk: for each path, the last admitted file, to be read and written as usual. The
  // files it replaces are counted here (skipped, or indexed or unchanged against the file before).
  std::vector<Candidate> settle(const MemoryIndexConfig& config, IndexRefreshSummary& summary);

  // After the write, which compared each kept file with the stored row: its count made the one
  // against the file written before it in this run.
  void correct(IndexRefreshSummary& summary) const;

 private:
  std::map<std::string, std::string> stored_;            // hash by relative path
  std::map<std::string, std::vector<Candidate>> held_;  // by relative path, in walk order
  struct Correction {
    bool stored_same;  // how the write counts it
    bool before_same;  // how writing the files in turn counts it
  };
  std::vector<Correction> corrections_;
};

}  // namespace brivane::memory::indexing
