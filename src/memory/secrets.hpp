#pragma once
// Secret screening: files that look as if they hold credentials never enter the index.
#include <string_view>

namespace brivane::memory {

// True for an environment file (".env", ".env.*"), a ".pem" or ".key" file, a name holding
// "credentials" or "secret" (ASCII case ignored), a private-key begin line in any letter case,
// a fixed token prefix (AWS access key id, GitHub classic token, OpenAI project key), or a
// secret-looking assignment line. `file_name` is empty when the name is not valid Unicode: the
// name rules are then skipped.
bool looks_like_secret_file(std::string_view file_name, std::string_view text);

// True when a line "KEY = value" has a key ending in API_KEY, ACCESS_TOKEN, AUTH_TOKEN,
// CLIENT_SECRET or PRIVATE_KEY (after upper-casing), a value of at least 20 bytes once quotes are
// stripped, and the value does not read the environment ("process.env", "${").
bool has_secret_assignment(std::string_view text);

}  // namespace brivane::memory
