#pragma once
// The page side of the bridge (`window.__BRIVANE__`), injected into the program's own pages only.
#include <cstdint>
#include <string>

namespace brivane {

// The bridge script for this run: the page scheme it installs itself on, the per-run secret that
// its calls carry, and the channel socket's address.
std::string bridge_script(const std::string& scheme, const std::string& call_secret, std::uint16_t socket_port,
                          const std::string& socket_secret);

}  // namespace brivane
