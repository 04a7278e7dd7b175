#pragma once
// The OS credential store: one secret text per (service, account) entry. On Linux this is the
// Secret Service (credentials_secret.cpp, through libsecret). Nothing is cached: every call
// connects, does its one operation and lets go.
#include <optional>
#include <string>

namespace brivane {

struct CredentialFailure {
  enum class Step {
    Access,     // the store itself could not be reached (no session bus, no keyring service)
    Operation,  // the store was reached but the read, write or delete failed
  };
  Step step;
  std::string reason;  // the store's own description of the failure
};

// A read: the secret, nothing when the entry does not exist, or the failure.
struct CredentialRead {
  std::optional<std::string> secret;
  std::optional<CredentialFailure> failure;
};

// Reads the entry's secret, byte for byte as it was written.
CredentialRead read_credential(const std::string& service, const std::string& account);

// Creates the entry or replaces its secret; exactly one entry exists afterwards.
std::optional<CredentialFailure> write_credential(const std::string& service, const std::string& account,
                                                  const std::string& secret);

// Deletes the entry; a missing entry is no failure.
std::optional<CredentialFailure> delete_credential(const std::string& service, const std::string& account);

}  // namespace brivane
