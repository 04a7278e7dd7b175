#pragma once
// The log rules of the health summary.
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// The line, its ASCII letters lowered, contains "error", "fatal", "panic", "exception" or "failed".
bool is_error_log_line(std::string_view line);
// The last `most` error lines of a log, in log order; lines end at line feeds (a carriage return
// before one is dropped), and an empty piece after the last line feed is no line.
std::vector<std::string> recent_error_lines(std::string_view log, size_t most);
// ASCII letters lowered, every other byte as it is.
std::string lower_ascii(std::string_view text);

}  // namespace brivane
