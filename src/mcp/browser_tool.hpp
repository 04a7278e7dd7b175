#pragma once
// The address rules of the browser tool.
#include <string>
#include <string_view>

namespace brivane {

// The address to open for a trimmed, non-empty text the agent gave: kept when it starts with
// "http://" or "https://", "http://" before "localhost..." and "127...", "https://" before
// anything with a ".", else a web search for the text.
std::string normalize_browser_url(std::string_view text);

// Form encoding: letters, digits and "-._~" kept, a space as "+", every other byte as "%XX".
std::string form_urlencode(std::string_view text);

}  // namespace brivane
