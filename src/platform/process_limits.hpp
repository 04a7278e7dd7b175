#pragma once
// Limits the process sets for itself at start.

namespace brivane::platform {

// Raises the soft limit on open descriptors to the hard one: terminals, databases, the MCP and
// channel servers' connections and the web views share one table, and the usual soft limit of
// 1,024 is soon reached. Called once at start; a failure leaves the limit as it was.
void raise_descriptor_limit();

// In a forked child before it runs another program: gives back the soft limit the process
// started with (programs that use select() expect at most 1,024). Async-signal-safe.
void restore_descriptor_limit() noexcept;

}  // namespace brivane::platform
