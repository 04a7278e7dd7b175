#pragma once
// The PATH that the user's login shell sets up. A program started from the desktop menu often
// lacks the folders that the shell's start-up files add (a Node version manager, ~/.local/bin).
#include <chrono>
#include <optional>
#include <string>

namespace brivane {

// Runs the user's $SHELL as an interactive login shell ("-lic"), with standard input closed and
// within `limit`, and answers the PATH it prints. None when $SHELL is unset or not absolute, the
// shell fails or takes too long, or it prints nothing usable.
std::optional<std::string> login_shell_path(std::chrono::milliseconds limit = std::chrono::seconds(4));

}  // namespace brivane
