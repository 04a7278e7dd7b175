// Path exclusions, secret screening and reference candidates: pure rules, as tables.
#include <gtest/gtest.h>

#include "memory/exclusions.hpp"
#include "memory/references.hpp"
#include "memory/secrets.hpp"

using namespace brivane::memory;

namespace {

std::string_view name_of(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

TEST(Exclusions, PathsAndLockFiles) {
  const std::pair<const char*, bool> cases[] = {
      {"NODE_MODULES/x.js", true}, {"Dist/app.js", true},        {"distribution/app.js", false},
      {"src/targets.rs", false},   {"a\\build\\x.c", true},      {"build", true},
      {"src/dist", true},          {"builder", false},           {"build.rs", false},
      {"dist.js", false},          {".git/HEAD", true},          {"x/.next/y", true},
      {"vendor/a.go", true},       {"coverage/l.info", true},    {"out/a.js", false},
      {".cache/a", false},         {"yarn.lock", true},          {"sub/Poetry.lock", true},
      {"Package-Lock.json", true}, {"pnpm-lock.yaml", false},    {"lock", false},
      {".lock", true},             {"a.lock.txt", false},
  };
  for (auto [path, excluded] : cases) EXPECT_EQ(is_excluded_path(path, name_of(path)), excluded) << path;
}

TEST(Secrets, NamesAndContents) {
  const std::string aws = std::string("AK") + "IA" + "IOSFODNN7EXAMPLE";
  const std::string gh = std::string("gh") + "p_" + "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string oa = std::string("sk-") + "proj-" + "abc";
  const struct {
    const char* name;
    std::string text;
    bool secret;
  } cases[] = {
      {".env", "A=1", true},
      {".ENV.local", "", true},
      {".env.example", "", true},
      {".envrc", "A=1", false},
      {"server.pem", "", true},
      {"Id.KEY", "", true},
      {".pem", "", true},
      {"key", "", false},
      {"MySecrets.md", "", true},
      {"aws_credentials.txt", "", true},
      {"notes.txt", "-----begin rsa private key-----\nabc\n", true},
      {"notes.txt", "x -----BEGIN PRIVATE KEY----- y", true},
      {"notes.txt", "-----BEGIN PUBLIC KEY-----", false},
      {"config.ts", "const id = '" + aws + "'", true},
      {"config.ts", "const id = 'akia" + aws.substr(4) + "'", false},
      {"x.txt", "token:" + gh, true},
      {"x.txt", "k" + oa, true},
      {"", "nothing here", false},
      {"", "OPENAI_API_KEY=" + std::string(20, 'x'), true},
      {"main.rs", "fn main() {}\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_secret_file(c.name, c.text), c.secret) << c.name << ": " << c.text;
}

TEST(Secrets, Assignments) {
  const std::pair<std::string, bool> cases[] = {
      {"API_KEY=\"" + std::string(20, 'a') + "\"", true},
      {"API_KEY=\"" + std::string(19, 'a') + "\"", false},
      {"api_key = '" + std::string(24, 'a') + "'", true},
      {"export STRIPE_CLIENT_SECRET=" + std::string(30, 'z'), true},
      {"MYACCESS_TOKEN=" + std::string(30, 'z'), true},
      {"  GITHUB_AUTH_TOKEN = " + std::string(30, 'z') + "  \r\n", true},
      {"SSH_PRIVATE_KEY=" + std::string(30, 'z'), true},
      {"API_KEY=${" + std::string(40, 'A') + "}", false},
      {"const API_KEY = process.env.SOMETHING_VERY_LONG_NAME", false},
      {"PASSWORD=" + std::string(30, 'z'), false},
      {"API_KEY", false},
      {"a\nAPI_KEY=" + std::string(10, 'x') + "=" + std::string(10, 'x'), true},
      {"", false},
      {"\"API_KEY\"=\"'" + std::string(20, 'a') + "'\"", false},
  };
  for (const auto& [text, secret] : cases) EXPECT_EQ(has_secret_assignment(text), secret) << text;
}

TEST(References, Candidates) {
  using V = std::vector<std::string>;
  auto ext = [](const std::string& p) {
    V out{p};
    for (auto s : {".ts", ".tsx", ".js", ".jsx", ".css", ".html", ".json", "/index.ts", "/index.tsx", "/index.js",
                   "/index.jsx", "/index.html"})
      out.push_back(p + s);
    return out;
  };
  const struct {
    const char* file;
    const char* spec;
    std::optional<V> want;
  } cases[] = {
      {"src/app.ts", "./util", ext("src/util")},
      {"src/pages/home.ts", "../styles/main.css?inline", V{"src/styles/main.css"}},
      {"src/a.ts", "../../x.ts", V{"x.ts"}},
      {"src/a.ts", "react", ext("src/react")},
      {"index.html", " 'app.js#top' ", V{"app.js"}},
      {"src/a.ts", ".hidden", ext("src/.hidden")},
      {"src/a.ts", "https://x.org/a.js", std::nullopt},
      {"src/a.ts", "//cdn.example/a.js", std::nullopt},
      {"src/a.ts", "/abs/a.js", std::nullopt},
      {"src/a.ts", "#frag", std::nullopt},
      {"src/a.ts", "data:image/png;base64,xx", std::nullopt},
      {"src/a.ts", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reference_candidates(c.file, c.spec), c.want) << c.file << " " << c.spec;
}
