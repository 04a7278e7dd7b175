#pragma once
// The reading phase of an indexing run: the files the walk delivered, what is stored about them,
// and the work done on helper threads before any lock is taken (admission checks, hashing,
// parsing and the ids of the rows to write).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory/index_config.hpp"
#include "memory/memory_db.hpp"
#include "memory/source_scanner.hpp"

namespace brivane::memory::indexing {

// The ids of one symbol's rows: the symbol (and its node), its "contains" edge, its full-text rowid.
struct SymbolIds {
  std::string id, edge_id;
  std::int64_t fts_rowid = 0;
};
// The ids of one import: the module node and the "imports" edge.
struct ImportIds {
  std::string module_id, edge_id;
};

struct Candidate {
  std::string path;  // absolute (bytes)
  std::string rel;   // relative path as text, '/' separators
  std::string name;  // file name as text; empty when not valid Unicode

  bool admitted = false;
  std::string hash;
  std::int64_t size = 0;
  std::int64_t modified_at = 0;
  std::optional<std::string> text;  // kept for files that need writing, within the budget
  std::optional<ParsedFile> parsed;
  // For a file that needs writing: its id and the ids of its rows, in the order of `parsed`.
  std::string file_id;
  std::vector<SymbolIds> symbol_ids;
  std::vector<ImportIds> import_ids;
};

struct StoredFile {
  std::string id;
  std::string hash;
};
using Snapshot = std::unordered_map<std::string, StoredFile>;

struct Admitted {
  std::string text;
  std::int64_t size = 0;
  std::int64_t modified_at = 0;
};

// The checks after the path: metadata, size, read, zero byte, UTF-8, secret screen.
std::optional<Admitted> admit(const Candidate& c, std::uint64_t max_bytes, std::int64_t run_time);

// The ids of the rows of a parsed file stored under `file_id`.
void derive_ids(Candidate& c, const std::string& space_id, std::string file_id);

// The id a file is stored under: the stored one, else the one derived from its path.
std::string file_id_for(const std::string& space_id, const Candidate& c, const StoredFile* stored);

// The stored files by path, and the version of the database they were read at.
Result<Snapshot> read_snapshot(Connection& db);
Result<std::int64_t> data_version(Connection& db);

// The candidates of a run in the order the walk delivered them; a deque, so that the reading
// threads keep their place in it while the walk adds more.
using Candidates = std::deque<Candidate>;

// Reads, checks, hashes and (when the stored hash differs) parses every candidate and derives the
// ids of its rows, on helper threads that start on each candidate as soon as the walk adds it. The
// texts it holds for the writer stay within a budget: past it, the threads wait until the writer
// has written some and lets go of them, so a run's memory does not grow with the tree.
class CandidateReader {
 public:
  CandidateReader(Candidates& candidates, const Snapshot& snapshot, const MemoryIndexConfig& config,
                  std::int64_t run_time);
  ~CandidateReader() { finish(); }
  CandidateReader(const CandidateReader&) = delete;
  CandidateReader& operator=(const CandidateReader&) = delete;

  void add(Candidate&& c);
  // The walk has ended: no candidate follows.
  void walk_ended();
  // Waits until every candidate is read, or until the held texts reach half a batch (a small run
  // takes no lock before everything is read).
  void wait_ready();
  // The texts held for the writer.
  std::uint64_t held_bytes();
  // Waits until candidate `k` (in walk order) is read; nothing when the walk ended before it.
  Candidate* wait_for(size_t k);
  // The writer has let go of `bytes` of held texts.
  void release(std::uint64_t bytes);
  // The threads joined; what they have not read yet stays unread.
  void finish();

 private:
  void work();
  void read(Candidate& c, size_t k);
  std::uint64_t budget() const;

  Candidates& candidates_;
  const Snapshot& snapshot_;
  const MemoryIndexConfig& config_;
  std::int64_t run_time_;
  std::mutex mutex_;
  std::condition_variable added_, changed_;
  size_t next_ = 0, read_ = 0, writer_at_ = 0;
  std::deque<bool> done_;
  bool walked_ = false, stopping_ = false;
  std::uint64_t held_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace brivane::memory::indexing
