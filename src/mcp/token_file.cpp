// The headless test host hands each new MCP token to its tests through a file they name. The
// windowed program never calls this: there the token lives only in memory and in the environment
// of the terminals it starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "mcp/mcp_state.hpp"

namespace brivane {

void write_token_file_on_start(McpServerState& state, std::string path) {
  state.on_started = [path = std::move(path)](const McpServerHandle& handle) {
    // Readable by the owner only; a link in its place is not followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::perror("MCP token file");
      return;
    }
    ::fchmod(fd, 0600);
    auto n = ::write(fd, handle.token.data(), handle.token.size());
    if (n != static_cast<ssize_t>(handle.token.size())) std::perror("MCP token file");
    ::close(fd);
  };
}

}  // namespace brivane
