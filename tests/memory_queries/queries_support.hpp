#pragma once
// Helpers of the memory query suites: project folders with real files and git, a headless host,
// indexing through the memory commands, and direct handles on the same databases.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "memory/memory_db.hpp"
#include "shell/app_data.hpp"
#include "support/host_client.hpp"

namespace brivane::testing {

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a shell command line in a folder; fails the test on a non-zero exit.
inline std::string sh(const std::filesystem::path& dir, const std::string& command) {
  std::string full = "cd '" + dir.string() + "' && " + command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << command << "\n" << out;
  return out;
}

inline void git_commit_all(const std::filesystem::path& dir) {
  sh(dir,
     "git init -q -b main . && git -c user.email=t@example.com -c user.name=T add -A && "
     "git -c user.email=t@example.com -c user.name=T commit -qm init");
}

// A small TypeScript and Markdown project in a git repository.
inline void write_sample_project(const std::filesystem::path& root) {
  write_file(root / "src/config.ts",
             "import { readFile } from './io'\n"
             "\n"
             "export function parseConfig(text: string) {\n"
             "  const value = JSON.parse(text)\n"
             "  return value\n"
             "}\n"
             "\n"
             "export class ConfigLoader {\n"
             "  load(path: string) { return parseConfig(readFile(path)) }\n"
             "}\n");
  write_file(root / "src/io.ts", "export function readFile(path: string): string {\n  return path\n}\n");
  write_file(root / "docs/guide.md",
             "# Guide\n\nThe loader reads the settings file. Settings are plain JSON and the loader keeps them.\n");
}

inline Json call_ok(HostProcess& host, const std::string& cmd, const Json& args = Json::object()) {
  auto r = host.call(cmd, args);
  EXPECT_TRUE(r.ok) << cmd << " " << args.dump() << ": " << r.error();
  return r.value;
}

inline Json space_args(const std::string& space, const std::filesystem::path& root, Json extra = Json::object()) {
  extra["spaceId"] = space;
  extra["workdir"] = root.string();
  return extra;
}

// Indexes the space through `memory_refresh` and waits for its "memory-updated" event.
inline Json index_space(HostProcess& host, const std::string& space, const std::filesystem::path& root) {
  call_ok(host, "memory_refresh", space_args(space, root));
  auto event = host.wait_event("memory-updated", std::chrono::seconds(60));
  EXPECT_TRUE(event.has_value());
  if (!event) return nullptr;
  EXPECT_EQ((*event)["spaceId"], space);
  EXPECT_TRUE((*event)["error"].is_null()) << event->dump();
  return *event;
}

inline std::filesystem::path db_path(const HostProcess& host, const std::string& space) {
  return host.app_data() / "memory" / (space + ".sqlite3");
}

// A direct connection to a space's database, for what the commands do not show.
inline memory::Connection open_db(const std::filesystem::path& path) {
  auto db = memory::open_index_connection(path);
  if (!db) throw std::runtime_error(db.error());
  return std::move(*db);
}

inline std::int64_t scalar(memory::Connection& db, const std::string& sql) {
  auto q = db.prepare(sql);
  EXPECT_TRUE(q.ok()) << (q.ok() ? "" : q.error());
  if (!q || !q->next()) return -1;
  return q->integer(0);
}

// Holds the database's write lock while it lives, as an indexing run does during its transaction.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& path) : db_(open_db(path)) {
    if (auto s = db_.exec("BEGIN IMMEDIATE; INSERT OR REPLACE INTO metadata VALUES('lock_probe','1');"); !s)
      throw std::runtime_error(s.error());
  }
  void release() {
    if (held_) db_.exec("ROLLBACK");
    held_ = false;
  }
  ~WriteLock() { release(); }

 private:
  memory::Connection db_;
  bool held_ = true;
};

}  // namespace brivane::testing
