// The sign-in commands: the session credential (the account service's bearer token) in the OS
// credential store, and the loopback listener that carries the browser's sign-in result back.
// The token passes through here and is never logged, echoed in an error or written to a file.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/credentials.hpp"
#include "shell/app_data.hpp"
#include "shell/auth_loopback.hpp"
#include "shell/command_groups.hpp"

namespace brivane {

namespace {

constexpr const char* kCredentialService = "net.brivane.desktop";
constexpr const char* kCredentialAccount = "better-auth-session";

// The entry's secret limit, counted in UTF-16 code units, so that an entry written here could
// be written by every credential store the program runs on.
constexpr std::size_t kMaxTokenUtf16Units = 1280;

constexpr const char* kAccessFailed = "Unable to access the OS credential store: ";
constexpr const char* kReadFailed = "Unable to read the session credential: ";
constexpr const char* kSaveFailed = "Unable to save the session credential: ";
constexpr const char* kDeleteFailed = "Unable to delete the session credential: ";

std::string failure_text(const CredentialFailure& f, const char* operation_prefix) {
  return (f.step == CredentialFailure::Step::Access ? kAccessFailed : operation_prefix) + f.reason;
}

// True when the text holds nothing but Unicode white space.
bool blank(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0, length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::size_t utf16_units(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0, length = static_cast<int32_t>(text.size());
  std::size_t units = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

Answer get_auth_token(App&, const Args&) {
  auto read = read_credential(kCredentialService, kCredentialAccount);
  if (read.failure) return Answer::fail(failure_text(*read.failure, kReadFailed));
  if (!read.secret) return Answer::ok(nullptr);
  if (!valid_utf8(*read.secret)) return Answer::fail(std::string(kReadFailed) + "the stored secret is not valid text");
  return Answer::ok(*read.secret);
}

Answer set_auth_token(App&, const Args& a) {
  std::string token = a.text("token");
  if (blank(token)) return Answer::fail("Refusing to store an empty session credential");
  if (utf16_units(token) > kMaxTokenUtf16Units)
    return Answer::fail(std::string(kSaveFailed) + "the secret is longer than " + std::to_string(kMaxTokenUtf16Units) +
                        " UTF-16 code units");
  if (auto failure = write_credential(kCredentialService, kCredentialAccount, token))
    return Answer::fail(failure_text(*failure, kSaveFailed));
  return Answer::ok();
}

Answer delete_auth_token(App&, const Args&) {
  if (auto failure = delete_credential(kCredentialService, kCredentialAccount))
    return Answer::fail(failure_text(*failure, kDeleteFailed));
  return Answer::ok();
}

Answer start_auth_loopback_command(App& app, const Args&) {
  auto started = start_auth_loopback(app);
  if (!started.error.empty()) return Answer::fail(started.error);
  return Answer::ok(started.port);
}

}  // namespace

std::vector<CommandRow> auth_commands() {
  using K = ArgKind;
  return {
      {"get_auth_token", Mode::Sync, {}, get_auth_token},
      {"set_auth_token", Mode::Sync, {{"token", K::Text}}, set_auth_token},
      {"delete_auth_token", Mode::Sync, {}, delete_auth_token},
      {"start_auth_loopback", Mode::Sync, {}, start_auth_loopback_command},
  };
}

}  // namespace brivane
