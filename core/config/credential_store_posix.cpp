// The credential store on Linux: the freedesktop Secret Service (gnome-keyring, KWallet, ...)
// over the D-Bus session bus, through libsecret.
//
// libsecret and GLib are loaded with dlopen on the first call, so commands that never touch the
// store (IBKR, --help, --version) do not load and relocate them; without the library every call
// reports "no backend". One connection to the service (bus, Secret Service proxy and its
// encrypted session) is opened on the first call and kept for the process: opening one costs a
// Diffie-Hellman exchange on both sides, and a run reads or writes up to five entries.
//
// Every call is bounded: libsecret's asynchronous calls run on a private main context and are
// cancelled after k_timeout, so a hung service cannot hang the program. Locked collections are
// reported as errors instead of asking for an unlock prompt, which could wait forever in a
// terminal session.
#include <dlfcn.h>
#include <fmt/format.h>
// The search and secret calls by D-Bus object path are declared only with this switch; they are
// exported by every libsecret-1.so.0.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "core/config/credential_store.h"
#include "core/config/secret_service_store.h"

namespace tessaline {

namespace {

constexpr std::chrono::milliseconds k_timeout{10000};

using Kind = CredentialStoreError::Kind;

// Every GLib and libsecret function the store calls, resolved from the loaded library (GLib's
// functions through libsecret's own dependencies).
#define TESSALINE_SECRET_FUNCTIONS(X)                 \
    X(g_main_context_new)                             \
    X(g_main_context_push_thread_default)             \
    X(g_main_context_pop_thread_default)              \
    X(g_main_context_iteration)                       \
    X(g_main_context_unref)                           \
    X(g_cancellable_new)                              \
    X(g_cancellable_cancel)                           \
    X(g_timeout_source_new)                           \
    X(g_source_set_callback)                          \
    X(g_source_attach)                                \
    X(g_source_destroy)                               \
    X(g_source_unref)                                 \
    X(g_object_ref)                                   \
    X(g_object_unref)                                 \
    X(g_error_copy)                                   \
    X(g_error_free)                                   \
    X(g_dbus_error_strip_remote_error)                \
    X(g_dbus_error_quark)                             \
    X(g_io_error_quark)                               \
    X(g_hash_table_new_full)                          \
    X(g_hash_table_insert)                            \
    X(g_hash_table_unref)                             \
    X(g_str_hash)                                     \
    X(g_str_equal)                                    \
    X(g_free)                                         \
    X(g_strdup)                                       \
    X(g_bus_get)                                      \
    X(g_bus_get_finish)                               \
    X(g_dbus_connection_set_exit_on_close)            \
    X(g_dbus_proxy_get_object_path)                   \
    X(secret_service_get_type)                        \
    X(secret_service_open)                            \
    X(secret_service_open_finish)                     \
    X(secret_collection_for_alias)                    \
    X(secret_collection_for_alias_finish)             \
    X(secret_collection_get_locked)                   \
    X(secret_value_new)                               \
    X(secret_value_get)                               \
    X(secret_value_unref)                             \
    X(secret_service_store)                           \
    X(secret_service_store_finish)                    \
    X(secret_service_search_for_dbus_paths)           \
    X(secret_service_search_for_dbus_paths_finish)    \
    X(secret_service_get_secret_for_dbus_path)        \
    X(secret_service_get_secret_for_dbus_path_finish) \
    X(g_strfreev)                                     \
    X(secret_service_clear)                           \
    X(secret_service_clear_finish)

// The members carry the functions' own names; GLib defines some of them as macros too (a
// call through the member is written `(lib.g_object_ref)(...)` for that reason).
struct SecretLibrary {
// A declarator cannot be parenthesised.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define TESSALINE_SECRET_MEMBER(name) decltype(&::name) name = nullptr;
    TESSALINE_SECRET_FUNCTIONS(TESSALINE_SECRET_MEMBER)
#undef TESSALINE_SECRET_MEMBER
};

// Loads `file` and resolves every function. The library stays loaded for the process: GLib
// keeps threads and type registrations that cannot be unloaded.
tl::expected<SecretLibrary, std::string> load_secret_library(const std::string& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        return tl::unexpected(std::string(error != nullptr ? error : file));
    }
    SecretLibrary lib;
    const char* missing = nullptr;
#define TESSALINE_SECRET_RESOLVE(name)                                    \
    lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    if (lib.name == nullptr && missing == nullptr) missing = #name;
    TESSALINE_SECRET_FUNCTIONS(TESSALINE_SECRET_RESOLVE)
#undef TESSALINE_SECRET_RESOLVE
    if (missing != nullptr) {
        dlclose(handle);
        return tl::unexpected(fmt::format("{} has no function {}", file, missing));
    }
    return lib;
}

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

// Owners of GLib objects and values, releasing them through the loaded library.
template <typename T, auto Release>
struct LibRelease {
    const SecretLibrary* lib = nullptr;
    void operator()(T* pointer) const { (lib->*Release)(pointer); }
};
template <typename T>
using GRef = std::unique_ptr<T, LibRelease<T, &SecretLibrary::g_object_unref>>;
template <typename T>
GRef<T> g_ref(const SecretLibrary& lib, T* object) {
    return GRef<T>(object, {&lib});
}

struct GErrorRelease {
    const SecretLibrary* lib = nullptr;
    void operator()(GError* error) const { lib->g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorRelease>;

struct HashTableRelease {
    const SecretLibrary* lib = nullptr;
    void operator()(GHashTable* table) const { lib->g_hash_table_unref(table); }
};
struct SecretValueRelease {
    const SecretLibrary* lib = nullptr;
    void operator()(SecretValue* value) const { lib->secret_value_unref(value); }
};
struct StringArrayRelease {
    const SecretLibrary* lib = nullptr;
    void operator()(gchar** strings) const { lib->g_strfreev(strings); }
};

// One bounded operation on the store's main context: the context made the thread default for
// the duration, a cancellable, and a timer that cancels everything still pending after the
// deadline.
class BoundedCalls {
  public:
    BoundedCalls(const SecretLibrary& lib, GMainContext* context)
        : lib_(lib), context_(context), cancellable_(lib.g_cancellable_new()) {
        lib_.g_main_context_push_thread_default(context_);
        timer_ = lib_.g_timeout_source_new(static_cast<guint>(k_timeout.count()));
        lib_.g_source_set_callback(timer_, &BoundedCalls::on_timeout, this, nullptr);
        lib_.g_source_attach(timer_, context_);
    }
    BoundedCalls(const BoundedCalls&) = delete;
    BoundedCalls& operator=(const BoundedCalls&) = delete;
    ~BoundedCalls() {
        lib_.g_source_destroy(timer_);
        lib_.g_source_unref(timer_);
        lib_.g_object_unref(cancellable_);
        // Let already-finished callbacks run while the context is still the thread default.
        while (lib_.g_main_context_iteration(context_, FALSE)) {
        }
        lib_.g_main_context_pop_thread_default(context_);
    }

    GCancellable* cancellable() const { return cancellable_; }
    bool timed_out() const { return timed_out_; }

    // Starts one asynchronous call with `start(callback, user_data)` and iterates the context
    // until it completes (cancellation completes it too). Returns the result for the _finish
    // function.
    template <typename Start>
    GRef<GAsyncResult> run(Start&& start) {
        Pending pending{&lib_, nullptr};
        start(&BoundedCalls::on_ready, &pending);
        while (pending.result == nullptr) lib_.g_main_context_iteration(context_, TRUE);
        return g_ref(lib_, pending.result);
    }

  private:
    struct Pending {
        const SecretLibrary* lib;
        GAsyncResult* result;
    };
    static void on_ready(GObject*, GAsyncResult* result, gpointer user_data) {
        auto* pending = static_cast<Pending*>(user_data);
        pending->result = static_cast<GAsyncResult*>((pending->lib->g_object_ref)(result));
    }
    static gboolean on_timeout(gpointer user_data) {
        auto* self = static_cast<BoundedCalls*>(user_data);
        self->timed_out_ = true;
        self->lib_.g_cancellable_cancel(self->cancellable_);
        return G_SOURCE_REMOVE;
    }

    const SecretLibrary& lib_;
    GMainContext* context_;
    GCancellable* cancellable_;
    GSource* timer_ = nullptr;
    bool timed_out_ = false;
};

bool is_unreachable(const SecretLibrary& lib, const GError* error) {
    if (error->domain == lib.g_dbus_error_quark()) {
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
    if (error->domain == lib.g_io_error_quark()) {
        return error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_TIMED_OUT ||
               error->code == G_IO_ERROR_CONNECTION_CLOSED;
    }
    return false;
}

CredentialStoreError from_gerror(const SecretLibrary& lib, const BoundedCalls& calls,
                                 const GError* error, bool unreachable_by_default) {
    if (calls.timed_out()) {
        return {Kind::NoBackend,
                fmt::format("The Secret Service did not answer within {} seconds",
                            std::chrono::duration_cast<std::chrono::seconds>(k_timeout).count())};
    }
    std::string text = "unknown Secret Service error";
    if (error != nullptr) {
        // Remote D-Bus errors carry the error name in front of the message; it helps nobody.
        GError* copy = lib.g_error_copy(error);
        lib.g_dbus_error_strip_remote_error(copy);
        text = copy->message;
        lib.g_error_free(copy);
    }
    const bool unreachable =
        unreachable_by_default || (error != nullptr && is_unreachable(lib, error));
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
    explicit SecretServiceStore(std::string library) : library_(std::move(library)) {}
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;
    ~SecretServiceStore() override {
        service_.reset();
        if (context_ != nullptr) lib_->g_main_context_unref(context_);
    }

    StoreResult<void> store(const std::string& name, const std::string& value) override {
        return with_service(
            [&](const SecretLibrary& lib, BoundedCalls& calls, SecretService* service) {
                return store_item(lib, calls, service, name, value);
            });
    }

    StoreResult<std::string> read(const std::string& name) override {
        return with_service(
            [&](const SecretLibrary& lib, BoundedCalls& calls, SecretService* service) {
                return read_item(lib, calls, service, name);
            });
    }

    StoreResult<void> remove(const std::string& name) override {
        return with_service(
            [&](const SecretLibrary& lib, BoundedCalls& calls, SecretService* service) {
                return remove_item(lib, calls, service, name);
            });
    }

  private:
    // One operation under the store's lock: loads the library on the first call, bounds the
    // calls, opens the service (or takes the one kept from an earlier call) and runs
    // op(lib, calls, service). A failure to load or to open is the operation's result.
    template <typename Op>
    std::invoke_result_t<Op&, const SecretLibrary&, BoundedCalls&, SecretService*> with_service(
        Op&& op) {
        const std::lock_guard lock(mutex_);
        if (auto loaded = load(); !loaded) return tl::unexpected(loaded.error());
        BoundedCalls calls(*lib_, context_);
        auto opened = open_service(calls);
        if (!opened) return tl::unexpected(opened.error());
        return op(*lib_, calls, *opened);
    }

    StoreResult<void> store_item(const SecretLibrary& lib, BoundedCalls& calls,
                                 SecretService* service, const std::string& name,
                                 const std::string& value) {
        GError* raw_error = nullptr;
        auto found = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            lib.secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT,
                                            SECRET_COLLECTION_NONE, calls.cancellable(), callback,
                                            data);
        });
        GRef<SecretCollection> collection =
            g_ref(lib, lib.secret_collection_for_alias_finish(found.get(), &raw_error));
        ErrorPtr error(raw_error, {&lib});
        if (error) return failed(calls, error.get());
        if (!collection) {
            return tl::unexpected(
                CredentialStoreError{Kind::Other, "The keyring has no default collection"});
        }
        if (lib.secret_collection_get_locked(collection.get())) {
            return tl::unexpected(
                CredentialStoreError{Kind::Other, "The default keyring collection is locked"});
        }

        std::unique_ptr<GHashTable, HashTableRelease> attributes(attributes_for(name), {&lib});
        std::unique_ptr<SecretValue, SecretValueRelease> secret(
            lib.secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"),
            {&lib});
        const std::string label = fmt::format("{} {}", k_credential_service, name);
        // A SecretCollection is a D-Bus proxy.
        auto* proxy = reinterpret_cast<GDBusProxy*>(collection.get());
        auto stored = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            lib.secret_service_store(service, &k_schema, attributes.get(),
                                     lib.g_dbus_proxy_get_object_path(proxy), label.c_str(),
                                     secret.get(), calls.cancellable(), callback, data);
        });
        raw_error = nullptr;
        const bool ok = lib.secret_service_store_finish(service, stored.get(), &raw_error);
        error.reset(raw_error);
        if (!ok) return failed(calls, error.get());
        return {};
    }

    StoreResult<std::string> read_item(const SecretLibrary& lib, BoundedCalls& calls,
                                       SecretService* service, const std::string& name) {
        std::unique_ptr<GHashTable, HashTableRelease> attributes(attributes_for(name), {&lib});
        // By object path: one SearchItems and one GetSecrets call, where searching for items
        // would also make a proxy per item (a property fetch and signal subscriptions each).
        // Locked items are reported, not unlocked with a prompt.
        auto searched = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            lib.secret_service_search_for_dbus_paths(service, &k_schema, attributes.get(),
                                                     calls.cancellable(), callback, data);
        });
        GError* raw_error = nullptr;
        gchar** raw_unlocked = nullptr;
        gchar** raw_locked = nullptr;
        const bool found = lib.secret_service_search_for_dbus_paths_finish(
            service, searched.get(), &raw_unlocked, &raw_locked, &raw_error);
        const std::unique_ptr<gchar*, StringArrayRelease> unlocked(raw_unlocked, {&lib});
        const std::unique_ptr<gchar*, StringArrayRelease> locked(raw_locked, {&lib});
        ErrorPtr error(raw_error, {&lib});
        if (!found || error) return failed(calls, error.get());
        if (unlocked == nullptr || unlocked.get()[0] == nullptr) {
            if (locked != nullptr && locked.get()[0] != nullptr) {
                return tl::unexpected(CredentialStoreError{
                    Kind::Other,
                    fmt::format("The keyring collection holding \"{}\" is locked", name)});
            }
            return tl::unexpected(CredentialStoreError{
                Kind::NotFound, fmt::format("No entry \"{}\" for service \"{}\" in the keyring",
                                            name, k_credential_service)});
        }
        auto got = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            lib.secret_service_get_secret_for_dbus_path(service, unlocked.get()[0],
                                                        calls.cancellable(), callback, data);
        });
        raw_error = nullptr;
        std::unique_ptr<SecretValue, SecretValueRelease> secret(
            lib.secret_service_get_secret_for_dbus_path_finish(service, got.get(), &raw_error),
            {&lib});
        error.reset(raw_error);
        if (error) return failed(calls, error.get());
        if (!secret) {
            return tl::unexpected(CredentialStoreError{
                Kind::Other, fmt::format("The keyring did not return the secret of \"{}\"", name)});
        }
        gsize length = 0;
        const gchar* bytes = lib.secret_value_get(secret.get(), &length);
        return std::string(bytes, length);
    }

    StoreResult<void> remove_item(const SecretLibrary& lib, BoundedCalls& calls,
                                  SecretService* service, const std::string& name) {
        std::unique_ptr<GHashTable, HashTableRelease> attributes(attributes_for(name), {&lib});
        auto cleared = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            lib.secret_service_clear(service, &k_schema, attributes.get(), calls.cancellable(),
                                     callback, data);
        });
        GError* raw_error = nullptr;
        // False without an error means nothing matched: already absent.
        (void)lib.secret_service_clear_finish(service, cleared.get(), &raw_error);
        ErrorPtr error(raw_error, {&lib});
        if (error) return failed(calls, error.get());
        return {};
    }

    // Loads the library and makes the store's main context on the first call.
    StoreResult<void> load() {
        if (lib_) return {};
        auto loaded = load_secret_library(library_);
        if (!loaded) {
            return tl::unexpected(CredentialStoreError{
                Kind::NoBackend,
                fmt::format("The Secret Service library could not be loaded: {}", loaded.error())});
        }
        lib_ = *loaded;
        context_ = lib_->g_main_context_new();
        return {};
    }

    GHashTable* attributes_for(const std::string& name) const {
        const SecretLibrary& lib = *lib_;
        GHashTable* attributes =
            lib.g_hash_table_new_full(lib.g_str_hash, lib.g_str_equal, nullptr, lib.g_free);
        lib.g_hash_table_insert(attributes, const_cast<char*>("service"),
                                lib.g_strdup(k_credential_service));
        lib.g_hash_table_insert(attributes, const_cast<char*>("account"),
                                lib.g_strdup(name.c_str()));
        return attributes;
    }

    // The error of a failed call; a service that cannot be reached any more is opened afresh by
    // the next call.
    tl::unexpected<CredentialStoreError> failed(const BoundedCalls& calls, const GError* error,
                                                bool unreachable_by_default = false) {
        CredentialStoreError converted = from_gerror(*lib_, calls, error, unreachable_by_default);
        if (converted.kind == Kind::NoBackend) service_.reset();
        return tl::unexpected(std::move(converted));
    }

    // The Secret Service on the session bus with an open session, from the first call on.
    StoreResult<SecretService*> open_service(BoundedCalls& calls) {
        if (service_) return service_.get();
        if (!session_bus_configured()) {
            return tl::unexpected(CredentialStoreError{
                Kind::NoBackend, "No D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)"});
        }
        const SecretLibrary& lib = *lib_;

        auto got_bus = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            lib.g_bus_get(G_BUS_TYPE_SESSION, calls.cancellable(), callback, data);
        });
        GError* raw_error = nullptr;
        GRef<GDBusConnection> bus = g_ref(lib, lib.g_bus_get_finish(got_bus.get(), &raw_error));
        ErrorPtr error(raw_error, {&lib});
        if (!bus) return failed(calls, error.get(), true);
        // The shared session connection would otherwise end the process if the bus goes away.
        lib.g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

        auto opened = calls.run([&](GAsyncReadyCallback callback, gpointer data) {
            lib.secret_service_open(lib.secret_service_get_type(), nullptr,
                                    SECRET_SERVICE_OPEN_SESSION, calls.cancellable(), callback,
                                    data);
        });
        raw_error = nullptr;
        GRef<SecretService> service =
            g_ref(lib, lib.secret_service_open_finish(opened.get(), &raw_error));
        error.reset(raw_error);
        if (!service) return failed(calls, error.get());
        // The proxy holds its own reference to the connection.
        service_ = std::move(service);
        return service_.get();
    }

    std::mutex mutex_;
    const std::string library_;
    std::optional<SecretLibrary> lib_;
    GMainContext* context_ = nullptr;
    GRef<SecretService> service_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::string library) {
    return std::make_unique<SecretServiceStore>(std::move(library));
}

CredentialStore& default_credential_store() {
    static SecretServiceStore store(k_secret_library);
    return store;
}

}  // namespace tessaline
