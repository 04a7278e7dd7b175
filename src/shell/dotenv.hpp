#pragma once
// The ".env" files the presence settings may come from: entries as dotenv files write them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

// The value of the first entry named `key` (byte for byte) in the text, or nothing. Blank lines
// and lines whose first non-blank character is '#' are skipped, as are entries that do not parse;
// an entry is an optional "export", a name ([A-Za-z_][A-Za-z0-9_.]*), '=' and a value: unquoted (a
// '#' after a blank starts a comment), in single quotes (literal) or in double quotes (backslash
// escapes); quoted values may span lines. "$NAME" and "${NAME}" in unquoted and double-quoted
// values take the environment's value, else an earlier entry's, else nothing. A value that is not
// valid UTF-8 counts as not set.
std::optional<std::string> dotenv_value(std::string_view text, std::string_view key);

// The value of `key` in "<folder>/.env", else in "<folder>/../.env"; files that cannot be read
// (or are not regular files) hold nothing.
std::optional<std::string> read_dotenv_value(std::string_view key, const std::filesystem::path& folder = ".");

}  // namespace brivane
