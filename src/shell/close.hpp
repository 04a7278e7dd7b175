#pragma once
// The normal close of the program, the same whether its window closed or it was asked to end
// (SIGTERM, SIGINT, SIGHUP): the calls already queued finish (store writes among them), every
// terminal's session ends, and the MCP server stops. The caller then ends the process.
#include <chrono>

namespace brivane {

class App;

// Runs the close once; a second call (another signal meanwhile) returns at once. Each wait is
// bounded by `limit`, so a command that never ends cannot keep the program open.
void close_app(App& app, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Turns SIGTERM, SIGINT and SIGHUP into `on_signal`, called on a thread of its own (never inside
// the signal handler). For programs without a GLib loop; the windowed program uses its loop's.
void on_close_signals(void (*on_signal)(int signo));

}  // namespace brivane
