#pragma once
// Helpers of the memory suites: files in a temporary folder, real git, rows of a database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "memory/memory_db.hpp"

namespace brivane::testing {

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a shell command line in a folder; its standard output. Fails the test on a non-zero exit.
inline std::string sh(const std::filesystem::path& dir, const std::string& command) {
  std::string full = "cd '" + dir.string() + "' && " + command;
  FILE* p = ::popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

inline std::string trim_copy(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
  return s;
}

inline void git_init(const std::filesystem::path& dir) {
  sh(dir, "git init -q -b main . && git config user.email t@example.com && git config user.name T");
}

// The first column of every row, as text.
inline std::vector<std::string> column(memory::Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto q = db.prepare(sql);
  EXPECT_TRUE(q.ok()) << (q.ok() ? "" : q.error());
  if (!q) return out;
  while (q->next()) out.emplace_back(q->text(0));
  EXPECT_FALSE(q->failed());
  return out;
}

inline std::set<std::string> column_set(memory::Connection& db, const std::string& sql) {
  auto v = column(db, sql);
  return {v.begin(), v.end()};
}

inline std::int64_t scalar(memory::Connection& db, const std::string& sql) {
  auto q = db.prepare(sql);
  EXPECT_TRUE(q.ok()) << (q.ok() ? "" : q.error());
  if (!q || !q->next()) return -1;
  return q->integer(0);
}

}  // namespace brivane::testing
