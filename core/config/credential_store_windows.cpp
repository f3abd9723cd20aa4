// The credential store on Windows: generic credentials in the Credential Manager, one per entry,
// with the target name "<entry>.tessaline" and the entry name as user name. The secret is kept
// as UTF-16, the form the Credential Manager shows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// wincred.h uses the types windows.h declares, so the order matters.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <fmt/format.h>

#include <mutex>

#include "core/config/credential_store.h"
#include "core/config/windows_text.h"

namespace tessaline {

namespace {

using Kind = CredentialStoreError::Kind;

// Maps a Win32 error from a Credential Manager call to the store's error kinds. A missing
// credential becomes NotFound, so callers can tell "no entry" apart from a failure. Every other
// code keeps the system message, which ends in "(os error N)".
CredentialStoreError from_win32(DWORD error) {
    switch (error) {
        case ERROR_NOT_FOUND:
            return {Kind::NotFound, "No matching entry in the Windows Credential Manager"};
        case ERROR_NO_SUCH_LOGON_SESSION:
            // No logon session (a service account without a profile): no credential store.
            return {Kind::NoBackend, windows_error_text(error)};
        default:
            return {Kind::Other, windows_error_text(error)};
    }
}

// Builds "<name>.<k_credential_service>" as UTF-16, for example "api" followed by "." and the
// service text. Returns nullopt when `name` is not valid UTF-8, because utf8_to_wide is strict.
std::optional<std::wstring> target_name(const std::string& name) {
    return utf8_to_wide(fmt::format("{}.{}", name, k_credential_service));
}

// Each of the three operations takes `mutex_` for its whole length, so calls on the one shared
// store never interleave.
class CredentialManagerStore final : public CredentialStore {
  public:
    // All three texts are converted before anything is checked, so one error covers invalid UTF-8
    // in any of them.
    StoreResult<void> store(const std::string& name, const std::string& value) override {
        const std::lock_guard lock(mutex_);
        auto target = target_name(name);
        auto user = utf8_to_wide(name);
        auto secret = utf8_to_wide(value);
        if (!target || !user || !secret) {
            return tl::unexpected(CredentialStoreError{Kind::Other, "The text is not valid UTF-8"});
        }
        // The secret's size in bytes, with no terminator: "abc" is 3 wchar_t, which is 6 bytes. A
        // value over the limit is refused here rather than sent to CredWriteW.
        const DWORD size = static_cast<DWORD>(secret->size() * sizeof(wchar_t));
        if (size > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
            return tl::unexpected(CredentialStoreError{
                Kind::Other, fmt::format("The value is longer than the {} bytes a credential holds",
                                         CRED_MAX_CREDENTIAL_BLOB_SIZE)});
        }
        // Zero-initialised, so every field not set below (comment, attributes, alias) stays empty.
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target->data();
        credential.UserName = user->data();
        credential.CredentialBlobSize = size;
        // An empty value is stored as no blob: a null pointer paired with size 0.
        credential.CredentialBlob = size == 0 ? nullptr : reinterpret_cast<LPBYTE>(secret->data());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        const BOOL written = ::CredWriteW(&credential, 0);
        // The error code is read straight after CredWriteW, before SecureZeroMemory can overwrite
        // it.
        const DWORD error = ::GetLastError();
        ::SecureZeroMemory(secret->data(), secret->size() * sizeof(wchar_t));
        // The converted secret has already been wiped on both paths, so it is never left in memory
        // when returning.
        if (!written) return tl::unexpected(from_win32(error));
        return {};
    }

    // CredReadW hands back a buffer the system allocated. Every path after a successful read wipes
    // and frees it before returning.
    StoreResult<std::string> read(const std::string& name) override {
        const std::lock_guard lock(mutex_);
        auto target = target_name(name);
        if (!target) {
            return tl::unexpected(CredentialStoreError{Kind::Other, "The name is not valid UTF-8"});
        }
        PCREDENTIALW credential = nullptr;
        if (!::CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            return tl::unexpected(from_win32(::GetLastError()));
        }
        const DWORD size = credential->CredentialBlobSize;
        std::optional<std::string> text;
        // A blob with an odd byte count, such as 5 bytes, cannot be UTF-16. In that case `text`
        // stays empty and the error below is returned.
        if (size % sizeof(wchar_t) == 0) {
            text = wide_to_utf8(
                std::wstring_view(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                                  size / sizeof(wchar_t)));
        }
        // The copy Windows handed out is wiped before it goes back to the heap.
        if (credential->CredentialBlob != nullptr)
            ::SecureZeroMemory(credential->CredentialBlob, size);
        ::CredFree(credential);
        // This failure is reported only after CredFree, so the early return does not leak the
        // credential.
        if (!text) {
            return tl::unexpected(CredentialStoreError{
                Kind::Other, fmt::format("The stored \"{}\" is not valid UTF-16 text", name)});
        }
        return std::move(*text);
    }

    // Deleting an entry that does not exist counts as success, so calling remove twice gives the
    // same result as calling it once.
    StoreResult<void> remove(const std::string& name) override {
        const std::lock_guard lock(mutex_);
        auto target = target_name(name);
        if (!target) {
            return tl::unexpected(CredentialStoreError{Kind::Other, "The name is not valid UTF-8"});
        }
        if (!::CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_NOT_FOUND) return tl::unexpected(from_win32(error));
        }
        return {};
    }

  private:
    std::mutex mutex_;
};

}  // namespace

// One store for the whole process. C++ static-local rules construct it once, on the first call,
// even when callers arrive at the same time.
CredentialStore& default_credential_store() {
    static CredentialManagerStore store;
    return store;
}

}  // namespace tessaline
