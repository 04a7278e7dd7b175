#pragma once
// How much of their usage allowance the user has spent in the outside agent tools: read from the
// Codex CLI and Claude Code session logs, or asked of the agent vendor's services with the access
// token of the user's Claude Code sign-in. The logs and the credentials file are only read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_table.hpp"

namespace brivane {

// Milliseconds since 1970 UTC of an ISO-like "date T time" text; nothing when a piece is missing,
// not an unsigned decimal, or the sum overflows. No range checks: hour 25 is added as it is.
std::optional<std::uint64_t> parse_iso_timestamp_ms(std::string_view text);
// Days from 1970-01-01 to the date (month 0 or 1 adds nothing, above 12 the whole year; day 0
// counts as 1); nothing before 1970 or when the count overflows.
std::optional<std::uint64_t> days_from_civil(std::uint64_t year, std::uint64_t month, std::uint64_t day);

struct CodexRateLimits {
  double session_pct = 0;
  double weekly_pct = 0;
  std::uint64_t session_resets_at = 0;  // seconds since 1970
  std::uint64_t weekly_resets_at = 0;
};

struct TokenUsage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
};

struct ClaudeUsageStats {
  std::string username;
  TokenUsage session_5h, session_24h, session_7d;
  std::uint32_t prompts_5h = 0, prompts_24h = 0, prompts_7d = 0;
};

struct ClaudeRateLimits {
  double session_pct = 0;
  double weekly_pct = 0;
  std::optional<std::string> session_resets_at;  // as the service wrote them
  std::optional<std::string> weekly_resets_at;
};

Json to_json(const CodexRateLimits& limits);
Json to_json(const TokenUsage& usage);
Json to_json(const ClaudeUsageStats& stats);
Json to_json(const ClaudeRateLimits& limits);

template <typename T>
struct UsageResult {
  std::optional<T> value;
  std::string error;  // set when there is no value
};

// The latest rate-limit figures of every Codex log below `home`; `now_s` in seconds since 1970.
UsageResult<CodexRateLimits> codex_usage(const std::filesystem::path& home, std::uint64_t now_s);
// Token and prompt sums of the Claude Code logs below `home` over the 5 h, 24 h and 7 d windows
// before `now_ms`.
ClaudeUsageStats claude_usage(const std::filesystem::path& home, std::string username, std::uint64_t now_ms);
// USERNAME, then USER, else "unknown".
std::string usage_username();

// The access token of the Claude Code sign-in; nothing without one, or when it holds a control
// character (it would write extra request headers).
std::optional<std::string> read_claude_oauth_token(const std::filesystem::path& home);

// The origins the two service queries ask. Fixed in the windowed program; only the headless test
// host replaces them, with a loopback address.
struct UsageServices {
  std::string api_origin = "https://api.anthropic.com";
  std::string web_origin = "https://claude.ai";
};
const UsageServices& usage_services();
// Replaces the origins with BRIVANE_TEST_CLAUDE_API_URL and BRIVANE_TEST_CLAUDE_WEB_URL when they
// are http(s) addresses on 127.0.0.1 or [::1]; for the test host only.
void use_test_usage_services_from_env();
bool loopback_origin(std::string_view url);

UsageResult<ClaudeRateLimits> claude_rate_limits(const UsageServices& services, const std::string& token);
Json claude_plan_usage(const UsageServices& services, const std::string& token);

// "429 Too Many Requests"; the code alone when it has no registered phrase.
std::string http_status_text(long code);

// get_codex_usage, get_claude_usage, get_claude_rate_limits, get_claude_plan_usage.
std::vector<CommandRow> usage_commands();

}  // namespace brivane
