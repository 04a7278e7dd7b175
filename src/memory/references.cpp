/*
 * Turns import specs into "references" edges between stored files, by looking up paths in the
 * database and never on disk. index_references clears the old edges, loads the path map and the
 * imports, and hands both to add_references. That asks reference_candidates for possible paths in
 * order of preference and links the first one that is stored.
 */
#include "memory/references.hpp"

#include <unordered_map>

#include "memory/text_utf8.hpp"

namespace brivane::memory {

namespace {

// The order is the precedence: with both stored, "log.ts" wins over "log/index.ts".
constexpr std::string_view kExtensionSuffixes[] = {".ts",        ".tsx",       ".js",       ".jsx",
                                                   ".css",       ".html",      ".json",     "/index.ts",
                                                   "/index.tsx", "/index.js",  "/index.jsx", "/index.html"};

}  // namespace

// In "src/app/main.ts", the spec "../util/log?raw" gives "src/util/log", then "src/util/log.ts"
// and the other suffixed forms. A bare "react" is also taken relative to the folder, as
// "src/app/react", so it matches only if such a file is stored.
std::optional<std::vector<std::string>> reference_candidates(std::string_view file_path, std::string_view spec) {
  // Cutting comes before unquoting: "'./a.css?v=2'" loses its closing quote here and its opening
  // one below.
  auto cut = spec.find_first_of("?#");
  if (cut != std::string_view::npos) spec = spec.substr(0, cut);
  spec = trim(spec);
  while (!spec.empty() && (spec.front() == '\'' || spec.front() == '"')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '\'' || spec.back() == '"')) spec.remove_suffix(1);
  if (spec.empty() || spec.front() == '/' || spec.find("://") != std::string_view::npos ||
      spec.starts_with("data:"))
    return std::nullopt;

  // The file's folder joined with the import specifier, then "." and ".." resolved without climbing above
  // the workspace folder.
  std::vector<std::string_view> parts;
  // The pieces are views into file_path and spec, so both must outlive parts. A ".." with nothing
  // left to remove is ignored.
  auto push_components = [&](std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      auto piece = text.substr(start, end - start);
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      start = end + 1;
    }
  };
  auto slash = file_path.rfind('/');
  if (slash != std::string_view::npos) push_components(file_path.substr(0, slash));
  push_components(spec);

  std::string p;
  for (auto part : parts) {
    if (!p.empty()) p += '/';
    p += part;
  }
  for (auto& c : p)
    if (c == '\\') c = '/';
  std::vector<std::string> out{p};
  std::string_view last = parts.empty() ? std::string_view() : parts.back();
  // The search starts at the second character, so ".env" counts as having no extension and gets
  // the suffixes, while "main.css" stays the only candidate.
  bool has_extension = last.size() > 1 && last.find('.', 1) != std::string_view::npos;
  if (!has_extension)
    for (auto suffix : kExtensionSuffixes) out.push_back(p + std::string(suffix));
  return out;
}

Status index_references(Connection& db, std::int64_t run_time) {
  if (auto s = db.exec("DELETE FROM graph_edges WHERE kind='references'"); !s) return s;
  std::unordered_map<std::string, std::string> path_to_id;
  {
    auto q = db.cached("SELECT id,path FROM files");
    if (!q) return Error{q.error()};
    while (q->next()) {
      // Rows whose id or path is not text are skipped, so they can't become targets.
      if (q->type(0) != SQLITE_TEXT || q->type(1) != SQLITE_TEXT) continue;
      path_to_id.emplace(std::string(q->text(1)), std::string(q->text(0)));
    }
    if (q->failed()) return q->error();
  }
  std::vector<FileImport> imports;
  {
    // The inner joins leave out imports whose file row or module node is missing; the module's
    // title serves as the spec.
    auto q = db.cached(
        "SELECT e.source_id,f.path,m.title FROM graph_edges e JOIN files f ON f.id=e.source_id "
        "JOIN graph_nodes m ON m.id=e.target_id WHERE e.kind='imports'");
    if (!q) return Error{q.error()};
    while (q->next())
      imports.push_back({std::string(q->text(0)), std::string(q->text(1)), std::string(q->text(2))});
    if (q->failed()) return q->error();
  }
  return add_references(db, imports, path_to_id, run_time);
}

Status add_references(Connection& db, const std::vector<FileImport>& imports,
                      const std::unordered_map<std::string, std::string>& path_to_id, std::int64_t run_time) {
  for (const auto& imp : imports) {
    auto candidates = reference_candidates(imp.path, imp.spec);
    if (!candidates) continue;
    for (const auto& candidate : *candidates) {
      auto it = path_to_id.find(candidate);
      if (it == path_to_id.end()) continue;
      // A file that resolves to itself gets no edge, yet the search still ends, so a less
      // preferred candidate isn't linked instead.
      if (it->second != imp.file_id)
        if (auto s = upsert_graph_edge(db, imp.file_id, it->second, "references", run_time); !s) return s;
      break;
    }
  }
  return {};
}

}  // namespace brivane::memory
