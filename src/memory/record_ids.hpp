#pragma once
// Record ids of the memory database: 64 lower-case hexadecimal digits of a SHA-256 digest.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace brivane::memory {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The digest of the parts, each part's UTF-8 bytes followed by one zero byte (the last one too).
// Files: (space id, "file", relative path). Symbols: (file id, "symbol", kind, name, start line).
// Modules: (space id, "import", import text). Edges: (source id, target id, kind).
// External notes: (space id, "external", note kind, external id).
std::string stable_id(std::initializer_list<std::string_view> parts);

// A recorded note: the parts joined by single zero bytes, with none after the last part.
std::string recorded_note_id(std::string_view space_id, std::string_view kind, std::string_view title,
                             std::int64_t created_at);

// The full-text rowid the indexer gives the row of a graph node: the first 63 bits of the node's id.
// Its rows are found and deleted by this rowid (node_id is not indexed in memory_fts); writers of
// other full-text rows may use it for the same reason.
std::int64_t fts_rowid_for(std::string_view node_id);

}  // namespace brivane::memory
