/*
 * Reads, writes and clears one token in the keyring through libsecret's blocking calls. The
 * methods find the item by the same schema, service and account, so changing any of these hides
 * items already saved. Failures come back as Storage errors with libsecret's message as detail.
 */
#include "shell/secret_token_store.hpp"

#include <libsecret/secret.h>

#include "base/text.hpp"

namespace tsl {
namespace {

const SecretSchema* token_schema() {
    static const SecretSchema schema = {
        "org.tessellary.Token",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

constexpr char kService[] = "Tessellary";

AppError keyring_error(std::string_view description) {
    return with_detail(make_error(ErrorKind::Storage, "The system keyring could not be used."), description);
}

// Takes ownership of the error: its message is copied before g_clear_error frees it. Null is
// accepted and gives "unknown failure", which save() needs when the store call returns false
// without setting an error.
AppError keyring_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown failure";
    g_clear_error(&error);
    return keyring_error(text);
}

}  // namespace

Result<std::optional<std::string>> KeyringTokenStore::load() {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "service", kService, "account",
                                                account_.c_str(), nullptr);
    if (error) return fail(keyring_error(error));
    // Null without an error means no item matched: an empty result, not a failure.
    if (!secret) return std::optional<std::string>();
    std::string token(secret);
    secret_password_free(secret);
    if (!is_valid_utf8(token)) return fail(keyring_error("Data is not UTF-8 encoded"));
    return std::optional<std::string>(std::move(token));
}

Result<void> KeyringTokenStore::save(const std::string& token) {
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, "Tessellary GitHub token",
                                             token.c_str(), nullptr, &error, "service", kService, "account",
                                             account_.c_str(), nullptr);
    if (error || !ok) return fail(keyring_error(error));
    return {};
}

Result<void> KeyringTokenStore::remove() {
    GError* error = nullptr;
    // The returned flag is ignored because it is also false when nothing matched; removing an
    // absent token succeeds.
    secret_password_clear_sync(token_schema(), nullptr, &error, "service", kService, "account", account_.c_str(), nullptr);
    if (error) return fail(keyring_error(error));
    return {};
}

}  // namespace tsl
