// Command arguments as the page sends them, through the real dispatcher and command table. The
// input's first line is the command's name, the rest the argument text. Only commands whose bodies
// touch nothing but the private data folder run (the store, app data, kanban boards, terminals that
// do not exist, approvals, memory settings, agent sessions under the private home); a name that is
// no command is answered too. Every call is answered exactly once, with a JSON text; an error never
// says a key is missing when the argument object holds it or the argument text is no JSON at all.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "fuzz_app.hpp"
#include "shell/app_data.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatch.hpp"

using namespace brivane;

namespace {

const std::set<std::string, std::less<>> kRunnable = {
    "save_store",         "delete_store",         "load_all_store",
    "save_app_data",      "load_app_data",        "initialize_kanban_board",
    "load_kanban_board",  "save_kanban_board",    "delete_kanban_board",
    "write_pty",          "resize_pty",           "kill_pty",
    "resolve_mcp_approval", "get_mcp_server_info", "memory_get_settings",
    "memory_update_settings", "list_agent_sessions"};

struct Reply {
  bool ok = false;
  std::string json;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& app = fuzz::FuzzApp::get();
  app.desktop.clear();  // events of earlier calls
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nl = input.find('\n');
  std::string name(input.substr(0, nl));
  std::string payload(nl == std::string_view::npos ? std::string_view("{}") : input.substr(nl + 1));
  bool bytes_payload = false;
  if (name.ends_with(" bytes")) {
    name.resize(name.size() - 6);
    bytes_payload = true;
  }
  const CommandRow* row = find_command(name);
  if (row && !kRunnable.contains(name)) return 0;

  auto replies = std::make_shared<std::vector<Reply>>();
  auto mutex = std::make_shared<std::mutex>();
  auto answered = std::make_shared<std::promise<void>>();
  Invocation inv;
  inv.name = name;
  inv.payload = payload;
  inv.bytes_payload = bytes_payload;
  inv.resolve_channel = [](std::uint64_t) { return ChannelPtr(); };
  inv.respond = [replies, mutex, answered](bool ok, const std::string& json) {
    std::lock_guard lock(*mutex);
    replies->push_back({ok, json});
    if (replies->size() == 1) answered->set_value();
  };
  auto done = answered->get_future();
  dispatch(*app.app, std::move(inv));
  FUZZ_CHECK(done.wait_for(std::chrono::seconds(20)) == std::future_status::ready, name);

  std::lock_guard lock(*mutex);
  FUZZ_CHECK(replies->size() == 1, name);
  const auto& reply = replies->front();
  FUZZ_CHECK(valid_utf8(reply.json), reply.json);
  auto value = nlohmann::json::parse(reply.json, nullptr, false);
  FUZZ_CHECK(!value.is_discarded(), reply.json);
  if (!reply.ok) {
    FUZZ_CHECK(value.is_string(), reply.json);
    // "missing required key K" only when the object really lacks K.
    if (row && !bytes_payload) {
      const auto& text = value.get_ref<const std::string&>();
      for (const auto& spec : row->args) {
        if (text.ends_with("missing required key " + spec.key)) {
          auto sent = nlohmann::json::parse(payload, nullptr, false);
          FUZZ_CHECK(!sent.is_discarded(), "arguments that are no JSON read as empty: " + text + "\n" + payload);
          FUZZ_CHECK(!(sent.is_object() && sent.contains(spec.key)), text + "\n" + payload);
        }
      }
    }
  }
  return 0;
}
