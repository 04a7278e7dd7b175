// The status of a repository: branch, upstream, ahead and behind, and the porcelain file states.
#include <algorithm>
#include <charconv>
#include <future>

#include "shell/text_utf8.hpp"
#include "workspace/git.hpp"

namespace brivane {

namespace {

// A status only reads: it must never hold the index lock against another git at work.
const GitRunOptions kReading{.no_optional_locks = true};

// One porcelain code byte as a one-character string: the byte is the character's code.
std::string code_char(unsigned char byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

std::optional<std::uint32_t> read_u32(std::string_view word) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Behind, then ahead: the first two words of the count output that are unsigned numbers.
void read_counts(std::string_view text, GitStatus& status) {
  std::vector<std::uint32_t> numbers;
  std::size_t i = 0;
  while (i < text.size() && numbers.size() < 2) {
    while (i < text.size()) {
      std::size_t next = i;
      if (!is_white_space(decode_utf8(text, next))) break;
      i = next;
    }
    std::size_t start = i;
    while (i < text.size()) {
      std::size_t next = i;
      if (is_white_space(decode_utf8(text, next))) break;
      i = next;
    }
    if (i > start)
      if (auto n = read_u32(text.substr(start, i - start))) numbers.push_back(*n);
  }
  if (numbers.size() == 2) {
    status.behind = numbers[0];
    status.ahead = numbers[1];
  }
}

}  // namespace

std::vector<GitFileStatus> parse_porcelain(std::string_view output) {
  // The NUL-separated pieces, empty ones skipped; one pass, no list of them in between.
  std::size_t at = 0;
  auto next_piece = [&]() -> std::optional<std::string_view> {
    while (at < output.size()) {
      auto end = output.find('\0', at);
      if (end == std::string_view::npos) end = output.size();
      auto piece = output.substr(at, end - at);
      at = end + 1;
      if (!piece.empty()) return piece;
    }
    return std::nullopt;
  };
  std::vector<GitFileStatus> files;
  files.reserve(static_cast<std::size_t>(std::count(output.begin(), output.end(), '\0')) + 1);
  while (auto piece = next_piece()) {
    if (piece->size() <= 3) continue;
    GitFileStatus file;
    auto x = static_cast<unsigned char>((*piece)[0]);
    auto y = static_cast<unsigned char>((*piece)[1]);
    file.index_status = code_char(x);
    file.worktree_status = code_char(y);
    file.path = lossy_utf8(piece->substr(3));
    bool moved = x == 'R' || x == 'C' || y == 'R' || y == 'C';
    if (moved)
      if (auto original = next_piece()) file.original_path = lossy_utf8(*original);
    files.push_back(std::move(file));
  }
  return files;
}

GitResult<GitStatus> git_status(const std::string& workdir) {
  // The runs only read, and none depends on another's effect, so they go at once: the file states
  // (the long one) and the branch and upstream beside the work-tree test, each on a thread of its
  // own. Their outcomes are then taken in the order of one run after another, so the answer is
  // the same; the status of a folder outside a repository is simply not looked at.
  auto start = [&workdir](std::vector<std::string> args) {
    return std::async(std::launch::async,
                      [&workdir, args = std::move(args)] { return git_command_output(workdir, args, kReading); });
  };
  auto states = start({"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  auto branch = start({"symbolic-ref", "--quiet", "--short", "HEAD"});
  auto upstream = start({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});

  auto test = git_command_output(workdir, {"rev-parse", "--is-inside-work-tree"}, kReading);
  if (!test.ok()) return GitResult<GitStatus>::fail(test.error());
  GitStatus status;
  if (test->exit_code != 0) return status;

  if (auto name = git_run_text(branch.get()); name.ok())
    status.branch = name.value();
  else if (auto commit = run_git(workdir, {"rev-parse", "--short", "HEAD"}, kReading); commit.ok())
    status.branch = "detached@" + commit.value();

  if (auto name = git_run_text(upstream.get()); name.ok()) {
    status.upstream = name.value();
    auto counts = run_git(workdir, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"}, kReading);
    if (counts.ok()) read_counts(counts.value(), status);
  }

  auto files = states.get();
  if (!files.ok()) return GitResult<GitStatus>::fail(files.error());
  if (files->exit_code != 0) return GitResult<GitStatus>::fail(git_error_text(files->errors));
  status.files = parse_porcelain(files->output);
  status.is_repository = true;
  return status;
}

}  // namespace brivane
