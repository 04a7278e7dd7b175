#include "shell/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "shell/app_data.hpp"

namespace brivane {

namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  std::optional<std::string> find(std::string_view key) {
    while (i_ < t_.size()) {
      skip_blanks();
      if (at('\n') || at('\r')) {
        ++i_;
        continue;
      }
      if (at('#')) {
        skip_line();
        continue;
      }
      auto entry = parse_entry();
      if (!entry) {
        skip_line();
        continue;
      }
      if (entry->first == key) return valid_utf8(entry->second) ? std::optional(entry->second) : std::nullopt;
      earlier_.emplace(entry->first, entry->second);  // the first of a name is kept
    }
    return std::nullopt;
  }

 private:
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
  void skip_blanks() {
    while (i_ < t_.size() && blank(t_[i_])) ++i_;
  }
  void skip_line() {
    while (i_ < t_.size() && t_[i_] != '\n') ++i_;
  }

  std::optional<std::pair<std::string, std::string>> parse_entry() {
    if (t_.substr(i_, 7) == "export " || t_.substr(i_, 7) == "export\t") {
      i_ += 7;
      skip_blanks();
    }
    if (!(i_ < t_.size() && name_start(t_[i_]))) return std::nullopt;
    size_t start = i_;
    while (i_ < t_.size() && name_char(t_[i_])) ++i_;
    std::string name(t_.substr(start, i_ - start));
    skip_blanks();
    if (!at('=')) return std::nullopt;
    ++i_;
    skip_blanks();
    std::optional<std::string> value;
    if (at('\'')) {
      size_t close = t_.find('\'', i_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = std::string(t_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
    } else if (at('"')) {
      value = double_quoted();
      if (!value) return std::nullopt;
    } else {
      value = unquoted();
    }
    skip_line();  // a comment or blanks after a quoted value
    return std::pair(std::move(name), std::move(*value));
  }

  std::optional<std::string> double_quoted() {
    std::string out;
    for (size_t j = i_ + 1; j < t_.size(); ++j) {
      char c = t_[j];
      if (c == '"') {
        i_ = j + 1;
        return out;
      }
      if (c == '\\' && j + 1 < t_.size()) {
        char e = t_[++j];
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case '\\': case '"': case '\'': case '$': out += e; break;
          default: out += '\\'; out += e;
        }
        continue;
      }
      if (c == '$') {
        j = substitute(j, out) - 1;
        continue;
      }
      out += c;
    }
    return std::nullopt;  // no closing quote
  }

  std::string unquoted() {
    std::string out;
    while (i_ < t_.size() && t_[i_] != '\n') {
      char c = t_[i_];
      if (c == '#' && (out.empty() || blank(out.back()))) break;
      if (c == '$') {
        i_ = substitute(i_, out);
        continue;
      }
      out += c;
      ++i_;
    }
    while (!out.empty() && (blank(out.back()) || out.back() == '\r')) out.pop_back();
    return out;
  }

  // Replaces "$NAME" or "${NAME}" at `j`; answers the index after it. A '$' without a name stays.
  size_t substitute(size_t j, std::string& out) {
    bool braced = j + 1 < t_.size() && t_[j + 1] == '{';
    size_t start = j + (braced ? 2 : 1), k = start;
    if (!(k < t_.size() && name_start(t_[k]))) {
      out += '$';
      return j + 1;
    }
    while (k < t_.size() && name_char(t_[k]) && t_[k] != '.') ++k;
    if (braced && !(k < t_.size() && t_[k] == '}')) {
      out += '$';
      return j + 1;
    }
    std::string name(t_.substr(start, k - start));
    if (const char* env = std::getenv(name.c_str())) {
      out += env;
    } else if (auto it = earlier_.find(name); it != earlier_.end()) {
      out += it->second;
    }
    return braced ? k + 1 : k;
  }

  std::string_view t_;
  size_t i_ = 0;
  std::map<std::string, std::string> earlier_;
};

// The file's text when it is a regular file (opened without waiting on a FIFO).
std::optional<std::string> read_regular_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> dotenv_value(std::string_view text, std::string_view key) { return Parser(text).find(key); }

std::optional<std::string> read_dotenv_value(std::string_view key, const std::filesystem::path& folder) {
  for (const auto& file : {folder / ".env", folder / ".." / ".env"})
    if (auto text = read_regular_file(file))
      if (auto value = dotenv_value(*text, key)) return value;
  return std::nullopt;
}

}  // namespace brivane
