#pragma once
// Start-up pieces shared by the windowed program and the headless host.
#include <optional>
#include <string>

namespace brivane {

class App;

// Registers the seven managed-state singletons, each empty, in their fixed order.
void register_managed_states(App& app);

// The setup step: background work that does not need the user. Returns the error text of a
// failed step (the caller ends the process with it).
std::optional<std::string> setup_app(App& app);

// Writes the message to standard error and ends the process with code 101, for start-up failures
// that leave nothing to run.
[[noreturn]] void exit_fatally(const std::string& message);

// True when the MCP switch file's trimmed text is exactly "true".
bool mcp_enabled_at_start();

}  // namespace brivane
