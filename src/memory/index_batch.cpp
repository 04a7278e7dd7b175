// Writing a batch of changed files: the file rows in the order the files came, the symbols, nodes
// and edges in id order and the full-text rows in rowid order (each directly, or through a scratch
// copy built on a helper thread when a first index fills an empty table).
#include "memory/index_batch.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>

#include "memory/index_bulk.hpp"
#include "memory/record_ids.hpp"

namespace brivane::memory::indexing {

namespace {

// Sorts by `key`, stable, so rows of one key keep the order they came in.
template <typename Row, typename Key>
void sort_by(std::vector<Row>& rows, Key key) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
}

// The first eight bytes of an id as a big-endian number (zeros past its end): ids in this order
// are in the order of their texts, up to ties.
std::uint64_t id_prefix(std::string_view id) {
  std::uint64_t v = 0;
  for (size_t k = 0; k < 8; ++k) v = v << 8 | (k < id.size() ? static_cast<unsigned char>(id[k]) : 0);
  return v;
}

// Sorts rows by their id, stable.
template <typename Row>
void sort_by_id(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return *a.id < *b.id;
  });
}

// Lists shorter than this are sorted where they are needed; longer ones on a thread of their own.
constexpr size_t kThreadedSortRows = 4096;

// A batch's texts come to about a tenth of what it holds in memory while it is written (parsed
// data, ids, sorted row lists, scratch copies of the tables and the full-text index).
std::atomic<std::uint64_t> g_batch_bytes{64ull << 20};

}  // namespace

std::uint64_t batch_bytes() { return g_batch_bytes.load(std::memory_order_relaxed); }

void set_batch_bytes(std::uint64_t bytes) { g_batch_bytes.store(bytes, std::memory_order_relaxed); }

std::uint64_t Batch::estimate(const Candidate& c) {
  return 256 + (c.text ? c.text->size() : static_cast<std::uint64_t>(c.size)) +
         192 * (c.parsed->symbols.size() + c.parsed->imports.size());
}

void Batch::add(Candidate& c) {
  bytes_ += estimate(c);
  files_.push_back(&c);
}

Status Batch::flush(Connection& db, Statements& st, FtsDeletes& deletes, std::int64_t run_time, bool fts_scratch) {
  gather();
  // Each table's rows are sorted on a thread of their own while this one writes the file rows (in
  // the order the files came). A table that is still empty (a first index) and gets many rows is
  // then filled on that thread too, into a scratch copy; this one writes the other tables
  // directly once their rows are sorted, then the full-text rows (or, with `fts_scratch`, leaves
  // those to a thread and a scratch copy of their own), then moves the copies in.
  struct Part {
    const char* table;
    Status (Batch::*write)(Query&, std::int64_t) const;
    std::function<void()> sort;
    size_t rows;
    Query* direct;
    std::unique_ptr<ScratchTable> copy = nullptr;
    Status built = {};
    std::optional<std::thread> worker = std::nullopt;
  };
  Part parts[] = {
      {table::symbols, &Batch::write_symbols, [this] { sort_by_id(symbols_); }, symbols_.size(), &st.symbol},
      {table::graph_nodes, &Batch::write_nodes, [this] { sort_by_id(nodes_); }, nodes_.size(), &st.node},
      {table::graph_edges, &Batch::write_edges, [this] { sort_by_id(edges_); }, edges_.size(), &st.edge}};
  for (auto& part : parts) {
    if (part.rows < kScratchRows) continue;
    auto empty = table_is_empty(db, part.table);
    if (!empty) return Error{empty.error()};
    if (!*empty) continue;
    auto copy = create_scratch(db, part.table);
    if (!copy) return Error{copy.error()};
    part.copy = std::move(*copy);
  }
  // The full-text rows through the run's scratch index, when the caller allows it, the table is
  // still empty and this connection has written none of them directly.
  if (fts_scratch && !fts_copy_ && !fts_written_ && fts_.size() >= kScratchRows) {
    auto empty = fts_is_empty(db);
    if (!empty) return Error{empty.error()};
    if (*empty) {
      auto copy = create_scratch_fts(db);
      if (!copy) return Error{copy.error()};
      fts_copy_ = std::move(*copy);
    }
  }
  for (auto& part : parts) {
    if (part.copy)
      part.worker.emplace([this, &part, run_time] {
        part.sort();
        part.built = part.copy->fill([&](Query& q) { return (this->*part.write)(q, run_time); });
      });
    else if (part.rows >= kThreadedSortRows)
      part.worker.emplace(part.sort);
  }
  auto sort_fts = [this] { sort_by(fts_, [](const FtsRef& r) { return r.rowid; }); };
  std::optional<std::thread> fts_sorter;
  Status fts_built;
  std::vector<std::int64_t> rowids;
  auto fts_row_at = [&](size_t k) {
    auto row = fts_row(fts_[k]);
    row.rowid = rowids[k];
    return row;
  };
  if (fts_copy_) {
    sort_fts();
    rowids = fts_rowids();
    fts_sorter.emplace([&] { fts_built = fts_copy_->add(fts_.size(), fts_row_at); });
  } else if (fts_.size() >= kThreadedSortRows) {
    fts_sorter.emplace(sort_fts);
  }
  auto join = [&] {
    for (auto& part : parts)
      if (part.worker) {
        part.worker->join();
        part.worker.reset();
      }
    if (fts_sorter) {
      fts_sorter->join();
      fts_sorter.reset();
    }
  };
  auto direct_and_fts = [&]() -> Status {
    if (auto s = write_files(st.files, run_time); !s) return s;
    for (auto& part : parts) {
      if (part.copy) continue;
      if (part.worker) {
        part.worker->join();
        part.worker.reset();
      } else {
        part.sort();
      }
      if (auto s = (this->*part.write)(*part.direct, run_time); !s) return s;
    }
    if (auto s = deletes.flush(st); !s) return s;
    if (fts_copy_) return ScratchFts::store_content(db, fts_.size(), fts_row_at);
    if (fts_sorter) {
      fts_sorter->join();
      fts_sorter.reset();
    } else {
      sort_fts();
    }
    if (auto s = write_fts(st.fts_insert, st.fts_insert_any); !s) return s;
    fts_written_ = fts_written_ || !fts_.empty();
    return {};
  };
  // Each scratch copy moves in as soon as it is built, while the others are still being built.
  auto move_copies = [&]() -> Status {
    for (auto& part : parts) {
      if (!part.copy) continue;
      part.worker->join();
      part.worker.reset();
      if (!part.built) return part.built;
      if (auto s = part.copy->move_into(db); !s) return s;
    }
    if (!fts_copy_) return {};
    fts_sorter->join();
    fts_sorter.reset();
    return fts_built;
  };
  auto written = direct_and_fts();
  if (written) written = move_copies();
  join();
  if (!written) return written;
  for (Candidate* c : files_) {
    c->text.reset();
    c->parsed.reset();
    c->symbol_ids = {};
    c->import_ids = {};
  }
  files_.clear();
  symbols_.clear();
  nodes_.clear();
  edges_.clear();
  fts_.clear();
  bytes_ = 0;
  return {};
}

Status Batch::write_files(Query& q, std::int64_t run_time) const {
  for (const Candidate* c : files_) {
    q.bind_static(1, c->file_id)
        .bind_static(2, c->rel)
        .bind_static(3, c->parsed->language)
        .bind_static(4, c->hash)
        .bind(5, c->size)
        .bind(6, c->modified_at)
        .bind(7, run_time)
        .bind_static(8, *c->text);
    if (auto s = step(q); !s) return s;
  }
  return {};
}

Status Batch::write_symbols(Query& q, std::int64_t) const {
  for (const auto& r : symbols_) {
    const ParsedSymbol& sym = r.c->parsed->symbols[r.i];
    q.bind_static(1, *r.id)
        .bind_static(2, r.c->file_id)
        .bind_static(3, sym.name)
        .bind_static(4, sym.kind)
        .bind(5, static_cast<std::int64_t>(sym.start_line))
        .bind(6, static_cast<std::int64_t>(sym.end_line));
    if (sym.signature) q.bind_static(7, *sym.signature);
    else q.bind_null(7);
    if (auto s = step(q); !s) return s;
  }
  return {};
}

Status Batch::write_nodes(Query& q, std::int64_t run_time) const {
  for (size_t k = 0; k < nodes_.size(); ++k) {
    if (k + 1 < nodes_.size() && *nodes_[k + 1].id == *nodes_[k].id) continue;
    const NodeRef& n = nodes_[k];
    q.bind_static(1, *n.id).bind(5, run_time);
    switch (n.kind) {
      case NodeRef::File:
        q.bind_static(2, "file").bind_static(3, n.c->rel).bind_static(4, n.c->file_id);
        break;
      case NodeRef::Symbol:
        q.bind_static(2, "symbol").bind_static(3, n.c->parsed->symbols[n.i].name).bind_static(4, n.c->file_id);
        break;
      case NodeRef::Module:
        q.bind_static(2, "module").bind_static(3, n.c->parsed->imports[n.i]).bind_null(4);
        break;
    }
    if (auto s = step(q); !s) return s;
  }
  return {};
}

Status Batch::write_edges(Query& q, std::int64_t run_time) const {
  for (size_t k = 0; k < edges_.size(); ++k) {
    if (k + 1 < edges_.size() && *edges_[k + 1].id == *edges_[k].id) continue;
    const EdgeRef& e = edges_[k];
    q.bind_static(1, *e.id)
        .bind_static(2, e.c->file_id)
        .bind_static(3, e.contains ? e.c->symbol_ids[e.i].id : e.c->import_ids[e.i].module_id)
        .bind_static(4, e.contains ? "contains" : "imports")
        .bind(5, run_time);
    if (auto s = step(q); !s) return s;
  }
  return {};
}

void Batch::gather() {
  for (const Candidate* c : files_) {
    auto ref = [c](const std::string& id, std::uint32_t i) { return Ref{id_prefix(id), &id, c, i}; };
    nodes_.push_back({ref(c->file_id, 0), NodeRef::File});
    for (std::uint32_t i = 0; i < c->symbol_ids.size(); ++i) {
      const SymbolIds& ids = c->symbol_ids[i];
      symbols_.push_back(ref(ids.id, i));
      nodes_.push_back({symbols_.back(), NodeRef::Symbol});
      edges_.push_back({ref(ids.edge_id, i), true});
      fts_.push_back({ids.fts_rowid, c, i});
    }
    for (std::uint32_t i = 0; i < c->import_ids.size(); ++i) {
      const ImportIds& ids = c->import_ids[i];
      edges_.push_back({ref(ids.edge_id, i), false});
      nodes_.push_back({ref(ids.module_id, i), NodeRef::Module});
    }
    fts_.push_back({fts_rowid_for(c->file_id), c, -1});
  }
}

std::vector<std::int64_t> Batch::fts_rowids() {
  std::vector<std::int64_t> out;
  out.reserve(fts_.size());
  std::unordered_set<std::int64_t> batch;
  auto earlier = fts_taken_.size();
  for (const auto& r : fts_) {
    bool taken =
        batch.count(r.rowid) || std::binary_search(fts_taken_.begin(), fts_taken_.begin() + earlier, r.rowid);
    auto rowid = taken ? fts_largest_ + 1 : r.rowid;
    fts_largest_ = fts_taken_.empty() && out.empty() ? rowid : std::max(fts_largest_, rowid);
    batch.insert(rowid);
    out.push_back(rowid);
  }
  fts_taken_.insert(fts_taken_.end(), out.begin(), out.end());
  std::sort(fts_taken_.begin() + earlier, fts_taken_.end());
  std::inplace_merge(fts_taken_.begin(), fts_taken_.begin() + earlier, fts_taken_.end());
  return out;
}

Status Batch::finish(Connection& db) {
  if (!fts_copy_) return {};
  auto s = fts_copy_->move_into(db);
  fts_copy_.reset();
  fts_taken_ = {};
  return s;
}

Status Batch::write_fts(Query& insert, Query& insert_any) const {
  for (const auto& r : fts_)
    if (auto s = insert_fts(insert, insert_any, r); !s) return s;
  return {};
}

FtsRow Batch::fts_row(const FtsRef& r) {
  const Candidate& c = *r.c;
  if (r.i < 0) return {r.rowid, c.file_id, c.rel, *c.text, c.rel};
  const ParsedSymbol& sym = c.parsed->symbols[r.i];
  return {r.rowid, c.symbol_ids[r.i].id, sym.name,
          sym.signature ? std::string_view(*sym.signature) : std::string_view(""),  // empty, not NULL
          c.rel};
}

Status Batch::insert_fts(Query& insert, Query& insert_any, const FtsRef& r) {
  auto row = fts_row(r);
  auto bind = [&](Query& q, int first) -> Query& {
    return q.bind_static(first, row.node_id)
        .bind_static(first + 1, row.title)
        .bind_static(first + 2, row.body)
        .bind_static(first + 3, row.path);
  };
  auto s = step(bind(insert.bind(1, r.rowid), 2));
  if (s || (insert.code() & 0xff) != SQLITE_CONSTRAINT) return s;
  // The rowid is taken (two ids that share their first 63 bits): let the table choose one.
  return step(bind(insert_any, 1));
}

}  // namespace brivane::memory::indexing
