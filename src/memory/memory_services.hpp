#pragma once
// The code memory's services for other subsystems (the agent control server's memory tools, the
// kanban mirror): one include for all of them. Every call is a plain function that runs on the
// caller's thread, opens its own database connection and answers a value or an error text
// (memory::Result / memory::Status).
//
//   MemoryRegistry::open_space(app, space_id, folder)   space -> MemoryIndexConfig   (memory_registry.hpp)
//   MemoryRegistry::schedule_indexing(app, config)      the registry's one run per space
//   refresh_index(config)                               a run on the caller's thread  (indexer.hpp)
//   search_index(config.db_path, text, limit)           MemorySearchHit list          (search.hpp)
//   keep_symbol_hits(hits)
//   query_graph(config, text, limit)                    GraphSnapshot
//   list_notes / insert_note / mark_note_superseded /   MemoryNote, IndexStatus       (notes.hpp)
//   import_external_notes / clear_index / read_index_status
//   build_context(config, task, budget)                 ContextSelection              (context_packet.hpp)
//
// Their JSON forms (keys in declared order, missing values null): hit_json / hits_json,
// snapshot_json, note_json / notes_json, status_json, selection_json, summary_json.
// "memory-updated" (memory_texts.hpp: text::kMemoryUpdated) is the event after a change.
#include "memory/context_packet.hpp"
#include "memory/indexer.hpp"
#include "memory/memory_registry.hpp"
#include "memory/memory_settings.hpp"
#include "memory/memory_texts.hpp"
#include "memory/notes.hpp"
#include "memory/search.hpp"
