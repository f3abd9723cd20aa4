// The credential store on Linux: the freedesktop Secret Service (gnome-keyring, KWallet, ...)
// over the D-Bus session bus, through libsecret.
//
// Every call is bounded: libsecret's asynchronous calls run on a private main context that is
// abandoned (the calls cancelled) after k_timeout, so a hung service cannot hang the program.
// Locked collections are reported as errors instead of asking for an unlock prompt, which could
// wait forever in a terminal session.
#include <fmt/format.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/config/credential_store.h"

namespace tessaline {

namespace {

constexpr std::chrono::milliseconds k_timeout{10000};

using Kind = CredentialStoreError::Kind;

const SecretSchema k_schema = {
    "org.tessaline.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// One bounded operation: a private main context made the thread default for the duration, a
// cancellable, and a timer that cancels everything still pending after the deadline.
class BoundedCalls {
  public:
    BoundedCalls() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_);
        timer_ = g_timeout_source_new(static_cast<guint>(k_timeout.count()));
        g_source_set_callback(timer_, &BoundedCalls::on_timeout, this, nullptr);
        g_source_attach(timer_, context_);
    }
    BoundedCalls(const BoundedCalls&) = delete;
    BoundedCalls& operator=(const BoundedCalls&) = delete;
    ~BoundedCalls() {
        g_source_destroy(timer_);
        g_source_unref(timer_);
        g_object_unref(cancellable_);
        // Let already-finished callbacks run before the context goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    GCancellable* cancellable() const { return cancellable_; }
    bool timed_out() const { return timed_out_; }

    // Starts one asynchronous call with `start(callback, user_data)` and iterates the context
    // until it completes (cancellation completes it too). Returns the result for the _finish
    // function.
    template <typename Start>
    GRef<GAsyncResult> run(Start&& start) {
        GAsyncResult* result = nullptr;
        start(&BoundedCalls::on_ready, &result);
        while (result == nullptr) g_main_context_iteration(context_, TRUE);
        return GRef<GAsyncResult>(result);
    }

  private:
    static void on_ready(GObject*, GAsyncResult* result, gpointer user_data) {
        *static_cast<GAsyncResult**>(user_data) = G_ASYNC_RESULT(g_object_ref(result));
    }
    static gboolean on_timeout(gpointer user_data) {
        auto* self = static_cast<BoundedCalls*>(user_data);
        self->timed_out_ = true;
        g_cancellable_cancel(self->cancellable_);
        return G_SOURCE_REMOVE;
    }

    GMainContext* context_;
    GCancellable* cancellable_;
    GSource* timer_ = nullptr;
    bool timed_out_ = false;
};

bool is_unreachable(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
                return true;
            default:
                return false;
        }
    }
    if (error->domain == G_IO_ERROR) {
        return error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_TIMED_OUT ||
               error->code == G_IO_ERROR_CONNECTION_CLOSED;
    }
    return false;
}

CredentialStoreError from_gerror(const BoundedCalls& calls, const GError* error,
                                 bool unreachable_by_default) {
    if (calls.timed_out()) {
        return {Kind::NoBackend,
                fmt::format("The Secret Service did not answer within {} seconds",
                            std::chrono::duration_cast<std::chrono::seconds>(k_timeout).count())};
    }
    std::string text = "unknown Secret Service error";
    if (error != nullptr) {
        // Remote D-Bus errors carry the error name in front of the message; it helps nobody.
        GError* copy = g_error_copy(error);
        g_dbus_error_strip_remote_error(copy);
        text = copy->message;
        g_error_free(copy);
    }
    const bool unreachable = unreachable_by_default || (error != nullptr && is_unreachable(error));
    return {unreachable ? Kind::NoBackend : Kind::Other, std::move(text)};
}

// GDBus would try to autolaunch a session bus (through X11) when none is configured; checking
// first keeps a machine without a session quick to fail.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", ec);
}

class SecretServiceStore final : public CredentialStore {
  public:
    StoreResult<void> store(const std::string& name, const std::string& value) override {
        const std::lock_guard lock(mutex_);
        BoundedCalls calls;
        auto service = open_service(calls);
        if (!service) return tl::unexpected(service.error());

        GError* raw_error = nullptr;
        auto found = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            secret_collection_for_alias(service->get(), SECRET_COLLECTION_DEFAULT,
                                        SECRET_COLLECTION_NONE, calls.cancellable(), callback,
                                        data);
        });
        GRef<SecretCollection> collection(
            secret_collection_for_alias_finish(found.get(), &raw_error));
        ErrorPtr error(raw_error);
        if (error) return tl::unexpected(from_gerror(calls, error.get(), false));
        if (!collection) {
            return tl::unexpected(
                CredentialStoreError{Kind::Other, "The keyring has no default collection"});
        }
        if (secret_collection_get_locked(collection.get())) {
            return tl::unexpected(
                CredentialStoreError{Kind::Other, "The default keyring collection is locked"});
        }

        std::unique_ptr<GHashTable, HashTableUnref> attributes(attributes_for(name));
        std::unique_ptr<SecretValue, SecretValueUnref> secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        const std::string label = fmt::format("{} {}", k_credential_service, name);
        auto stored = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            secret_service_store(service->get(), &k_schema, attributes.get(),
                                 g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())),
                                 label.c_str(), secret.get(), calls.cancellable(), callback, data);
        });
        raw_error = nullptr;
        const bool ok = secret_service_store_finish(service->get(), stored.get(), &raw_error);
        error.reset(raw_error);
        if (!ok) return tl::unexpected(from_gerror(calls, error.get(), false));
        return {};
    }

    StoreResult<std::string> read(const std::string& name) override {
        const std::lock_guard lock(mutex_);
        BoundedCalls calls;
        auto service = open_service(calls);
        if (!service) return tl::unexpected(service.error());

        std::unique_ptr<GHashTable, HashTableUnref> attributes(attributes_for(name));
        // No SECRET_SEARCH_UNLOCK: an item in a locked collection is reported, not prompted for.
        auto searched = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            secret_service_search(service->get(), &k_schema, attributes.get(),
                                  SECRET_SEARCH_LOAD_SECRETS, calls.cancellable(), callback, data);
        });
        GError* raw_error = nullptr;
        std::unique_ptr<GList, ItemListFree> items(
            secret_service_search_finish(service->get(), searched.get(), &raw_error));
        ErrorPtr error(raw_error);
        if (error) return tl::unexpected(from_gerror(calls, error.get(), false));
        if (!items) {
            return tl::unexpected(CredentialStoreError{
                Kind::NotFound, fmt::format("No entry \"{}\" for service \"{}\" in the keyring",
                                            name, k_credential_service)});
        }
        auto* item = static_cast<SecretItem*>(items->data);
        if (secret_item_get_locked(item)) {
            return tl::unexpected(CredentialStoreError{
                Kind::Other, fmt::format("The keyring collection holding \"{}\" is locked", name)});
        }
        std::unique_ptr<SecretValue, SecretValueUnref> secret(secret_item_get_secret(item));
        if (!secret) {
            return tl::unexpected(CredentialStoreError{
                Kind::Other, fmt::format("The keyring did not return the secret of \"{}\"", name)});
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret.get(), &length);
        return std::string(bytes, length);
    }

    StoreResult<void> remove(const std::string& name) override {
        const std::lock_guard lock(mutex_);
        BoundedCalls calls;
        auto service = open_service(calls);
        if (!service) return tl::unexpected(service.error());

        std::unique_ptr<GHashTable, HashTableUnref> attributes(attributes_for(name));
        auto cleared = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            secret_service_clear(service->get(), &k_schema, attributes.get(), calls.cancellable(),
                                 callback, data);
        });
        GError* raw_error = nullptr;
        // False without an error means nothing matched: already absent.
        (void)secret_service_clear_finish(service->get(), cleared.get(), &raw_error);
        ErrorPtr error(raw_error);
        if (error) return tl::unexpected(from_gerror(calls, error.get(), false));
        return {};
    }

  private:
    static GHashTable* attributes_for(const std::string& name) {
        GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
        g_hash_table_insert(attributes, const_cast<char*>("service"),
                            g_strdup(k_credential_service));
        g_hash_table_insert(attributes, const_cast<char*>("account"), g_strdup(name.c_str()));
        return attributes;
    }

    // A fresh connection to the Secret Service for this operation, on the session bus.
    static StoreResult<GRef<SecretService>> open_service(BoundedCalls& calls) {
        if (!session_bus_configured()) {
            return tl::unexpected(CredentialStoreError{
                Kind::NoBackend, "No D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)"});
        }

        auto got_bus = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            g_bus_get(G_BUS_TYPE_SESSION, calls.cancellable(), callback, data);
        });
        GError* raw_error = nullptr;
        GRef<GDBusConnection> bus(g_bus_get_finish(got_bus.get(), &raw_error));
        ErrorPtr error(raw_error);
        if (!bus) return tl::unexpected(from_gerror(calls, error.get(), true));
        // The shared session connection would otherwise end the process if the bus goes away.
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

        auto opened = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                calls.cancellable(), callback, data);
        });
        raw_error = nullptr;
        GRef<SecretService> service(secret_service_open_finish(opened.get(), &raw_error));
        error.reset(raw_error);
        if (!service) return tl::unexpected(from_gerror(calls, error.get(), false));
        return service;
    }

    std::mutex mutex_;
};

}  // namespace

CredentialStore& default_credential_store() {
    static SecretServiceStore store;
    return store;
}

}  // namespace tessaline
