#pragma once
// The writer of the changed files' rows: a batch gathers them, sorts each table's rows by key and
// writes them, through scratch copies for tables that a first index fills.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memory/index_bulk.hpp"
#include "memory/index_read.hpp"
#include "memory/index_rows.hpp"

namespace brivane::memory::indexing {

// The changed files' bytes (texts and an estimate of their rows) gathered before they are written
// in key order. A batch's texts, parsed data and scratch copies are what a run holds in memory, so
// this bounds a run's memory whatever the size of the tree.
std::uint64_t batch_bytes();
// Lets tests take the paths of runs of many batches on small trees.
void set_batch_bytes(std::uint64_t bytes);

// The rows of the changed files of a batch. The file rows are written in the order the files
// came; the other rows' ids are digests, so rows written file by file would land all over each
// table's id index; gathered and written in id order per table, each index page is visited once
// per batch and the tables' own b-trees grow at their end. The rows point into the files' parsed
// data, which the batch holds.
class Batch {
 public:
  void add(Candidate& c);
  std::uint64_t bytes() const { return bytes_; }
  // Writes the gathered rows and lets go of the files' texts and parsed data. With `fts_scratch`
  // the full-text rows go through the run's scratch index (see ScratchFts for when that is allowed).
  Status flush(Connection& db, Statements& st, FtsDeletes& deletes, std::int64_t run_time, bool fts_scratch = false);
  // After the last flush: the scratch index, if any, moves in.
  Status finish(Connection& db);
  // What a file adds to a batch's bytes.
  static std::uint64_t estimate(const Candidate& c);

 private:
  Status write_files(Query& q, std::int64_t run_time) const;
  Status write_symbols(Query& q, std::int64_t) const;
  // A node or edge written twice (a module that several files import) ends as its last write
  // left it.
  Status write_nodes(Query& q, std::int64_t run_time) const;
  Status write_edges(Query& q, std::int64_t run_time) const;

  // A row by its id, with the id's first eight bytes as a number that sorts the same way (most
  // comparisons of a sort end there, without reaching for the id itself), its file and the index
  // of its symbol or import there.
  struct Ref {
    std::uint64_t prefix;
    const std::string* id;
    const Candidate* c;
    std::uint32_t i;
  };
  struct NodeRef : Ref {
    enum Kind : std::uint8_t { File, Symbol, Module };
    Kind kind;
  };
  struct EdgeRef : Ref {
    bool contains;
  };
  struct FtsRef {
    std::int64_t rowid;
    const Candidate* c;
    std::int64_t i;  // the symbol's index; -1 for the file's own row
  };

  // The rows in the order a file-by-file writer would have written them.
  void gather();
  // The full-text rows, in rowid order: directly, or their rowids as the table would give them
  // (its own, or when that is taken by two ids sharing their first 63 bits, one past the largest
  // so far) and each row's columns for a scratch copy.
  Status write_fts(Query& insert, Query& insert_any) const;
  static Status insert_fts(Query& insert, Query& insert_any, const FtsRef& r);
  std::vector<std::int64_t> fts_rowids();
  static FtsRow fts_row(const FtsRef& r);

  std::vector<Candidate*> files_;
  std::vector<Ref> symbols_;
  std::vector<NodeRef> nodes_;
  std::vector<EdgeRef> edges_;
  std::vector<FtsRef> fts_;
  std::uint64_t bytes_ = 0;
  // The run's scratch index, and whether full-text rows were written directly instead.
  std::unique_ptr<ScratchFts> fts_copy_;
  bool fts_written_ = false;
  // The rowids the run's full-text rows took so far (sorted), and the largest.
  std::vector<std::int64_t> fts_taken_;
  std::int64_t fts_largest_ = 0;
};

}  // namespace brivane::memory::indexing
