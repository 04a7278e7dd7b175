// The credential store on the Secret Service (gnome-keyring, KWallet's bridge, ...) through
// libsecret. An entry is one item in the default collection, found by the attributes "service"
// and "account" of our own schema.
#include <libsecret/secret.h>

#include <memory>

#include "platform/credentials.hpp"

namespace brivane {

namespace {

// The three operations share this one schema, so an item stored by a write is found by later reads
// and deletes. With SECRET_SCHEMA_NONE libsecret matches the schema's name as well as the
// attributes; changing the name or an attribute key would leave existing entries unfindable. The
// null name ends the attribute list.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "net.brivane.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// These deleters drop the one reference the caller owns, on each return path.
struct GObjectFree {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashFree>;

// Consumes the error: the message is copied into the result before g_error_free releases it, so
// the caller must not touch the pointer again. A null error gives "unknown error".
CredentialFailure take_error(CredentialFailure::Step step, GError* error) {
  CredentialFailure f{step, error && error->message ? error->message : "unknown error"};
  if (error) g_error_free(error);
  return f;
}

// Connects to the Secret Service with an encrypted session: the "access" step of every call.
ServicePtr open_service(std::optional<CredentialFailure>& failure) {
  GError* error = nullptr;
  // OPEN_SESSION negotiates the session here, so a failure to do so is reported as Access and not
  // later as Operation. The call blocks the calling thread.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                    nullptr, &error);
  if (!service) {
    failure = take_error(CredentialFailure::Step::Access, error);
    return nullptr;
  }
  if (error) g_error_free(error);
  return ServicePtr(service);
}

// The table has no destroy functions and copies nothing: it points into both strings, which must
// outlive it.
AttributesPtr entry_attributes(const std::string& service, const std::string& account) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return AttributesPtr(t);
}

}  // namespace

CredentialRead read_credential(const std::string& service, const std::string& account) {
  std::optional<CredentialFailure> failure;
  auto secrets = open_service(failure);
  if (!secrets) return {std::nullopt, failure};
  auto attributes = entry_attributes(service, account);
  GError* error = nullptr;
  SecretValue* raw = secret_service_lookup_sync(secrets.get(), credential_schema(), attributes.get(), nullptr, &error);
  // A null value alone is ambiguous, so the error is tested first: with an error the read failed,
  // without one the entry does not exist.
  if (error) {
    if (raw) secret_value_unref(raw);
    return {std::nullopt, take_error(CredentialFailure::Step::Operation, error)};
  }
  if (!raw) return {};
  std::unique_ptr<SecretValue, ValueFree> value(raw);
  gsize length = 0;
  // The bytes belong to the value, so they are copied into the result before it is released. Using
  // the length instead of a terminator keeps zero bytes in the secret.
  const gchar* bytes = secret_value_get(value.get(), &length);
  return {std::string(bytes, length), std::nullopt};
}

std::optional<CredentialFailure> write_credential(const std::string& service, const std::string& account,
                                                  const std::string& secret) {
  std::optional<CredentialFailure> failure;
  auto secrets = open_service(failure);
  if (!secrets) return failure;
  auto attributes = entry_attributes(service, account);
  // The explicit size stores zero bytes too; a length of -1 would make libsecret stop at the first
  // one.
  std::unique_ptr<SecretValue, ValueFree> value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                                                 "text/plain"));
  // The label is display text for keyring tools; lookups go by the attributes.
  std::string label = "brivane session (" + account + ")";
  GError* error = nullptr;
  // Storing with the same attributes replaces the item's secret instead of adding a second item.
  gboolean stored = secret_service_store_sync(secrets.get(), credential_schema(), attributes.get(),
                                              SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error);
  if (!stored || error) return take_error(CredentialFailure::Step::Operation, error);
  return std::nullopt;
}

std::optional<CredentialFailure> delete_credential(const std::string& service, const std::string& account) {
  std::optional<CredentialFailure> failure;
  auto secrets = open_service(failure);
  if (!secrets) return failure;
  auto attributes = entry_attributes(service, account);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_service_clear_sync(secrets.get(), credential_schema(), attributes.get(), nullptr, &error);
  // Only the error decides.
  if (error) return take_error(CredentialFailure::Step::Operation, error);
  return std::nullopt;
}

}  // namespace brivane
