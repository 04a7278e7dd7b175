// The terminal commands (create_pty, write_pty, resize_pty, kill_pty) and, in the same group, the
// agent session listing. The bodies live in pty_session.cpp and agent_sessions.cpp.
#include "shell/command_groups.hpp"
#include "workspace/agent_sessions.hpp"
#include "workspace/pty_manager.hpp"

namespace brivane {

namespace {

Answer answer(const std::optional<std::string>& error) { return error ? Answer::fail(*error) : Answer::ok(); }

Answer create_pty_command(App& app, const Args& a) {
  PtyOptions options;
  options.id = a.text("id");
  options.rows = static_cast<std::uint16_t>(a.number("rows"));
  options.cols = static_cast<std::uint16_t>(a.number("cols"));
  options.workdir = a.optional_text("workdir");
  options.space_id = a.optional_text("spaceId");
  options.shell = a.optional_text("shell");
  options.on_data = a.channel("onData");
  create_pty(app, std::move(options));
  return Answer::ok();
}

Answer write_pty_command(App& app, const Args& a) { return answer(write_pty(app, a.text("id"), a.text("data"))); }

Answer resize_pty_command(App& app, const Args& a) {
  return answer(resize_pty(app, a.text("id"), static_cast<std::uint16_t>(a.number("rows")),
                           static_cast<std::uint16_t>(a.number("cols"))));
}

Answer kill_pty_command(App& app, const Args& a) {
  kill_pty(app, a.text("id"));
  return Answer::ok();
}

}  // namespace

std::vector<CommandRow> pty_commands() {
  using K = ArgKind;
  std::vector<CommandRow> rows = {
      // The four terminal commands share one lane of their own, so each terminal's calls keep
      // their order and none waits behind the command thread.
      {"create_pty",
       Mode::Terminal,
       {{"id", K::Text},
        {"rows", K::SmallNumber},
        {"cols", K::SmallNumber},
        {"workdir", K::OptionalText},
        {"spaceId", K::OptionalText},
        {"shell", K::OptionalText},
        {"onData", K::Channel}},
       create_pty_command},
      {"write_pty", Mode::Terminal, {{"id", K::Text}, {"data", K::Text}}, write_pty_command},
      {"resize_pty", Mode::Terminal, {{"id", K::Text}, {"rows", K::SmallNumber}, {"cols", K::SmallNumber}},
       resize_pty_command},
      {"kill_pty", Mode::Terminal, {{"id", K::Text}}, kill_pty_command},
  };
  for (auto& row : agent_session_commands()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace brivane
