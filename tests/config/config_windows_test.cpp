// The Windows pieces of the configuration against the real system: the Credential Manager
// behind default_credential_store(), the configuration directory from the process environment,
// and the file replacement through ReplaceFileW.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// wincred.h needs windows.h's types first.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/config/config.h"
#include "core/config/config_file.h"
#include "core/config/credential_store.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// The store's text for a missing entry, expected both from read and inside the load_credentials
// messages.
constexpr const char* k_not_found = "No matching entry in the Windows Credential Manager";

// Widens each byte to a wchar_t and appends .tessaline, so names passed here must be ASCII.
std::wstring target(const std::string& name) {
    return std::wstring(name.begin(), name.end()) + L".tessaline";
}

// Deletes through the Win32 API, bypassing the store. The result is ignored, so deleting an absent
// entry is fine.
void delete_entry(const std::string& name) {
    ::CredDeleteW(target(name).c_str(), CRED_TYPE_GENERIC, 0);
}

// Keeps whatever the user has stored under an entry and puts it back at the end.
class SavedEntry {
  public:
    // Captures any existing value so the tests do not destroy credentials already saved. A read
    // failure counts as nothing saved.
    explicit SavedEntry(std::string name) : name_(std::move(name)) {
        if (auto value = default_credential_store().read(name_)) saved_ = *value;
    }
    // Restores the saved value, or deletes the entry if there was none, leaving the Credential
    // Manager as it was found.
    ~SavedEntry() {
        if (saved_) {
            (void)default_credential_store().store(name_, *saved_);
        } else {
            delete_entry(name_);
        }
    }

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

TEST(CredentialManagerTest, StoresReadsAndReplacesUtf16Secrets) {
    // The process id keeps the name apart from real entries and from concurrent runs.
    const std::string name = "unit-test-" + std::to_string(::GetCurrentProcessId());
    delete_entry(name);
    CredentialStore& store = default_credential_store();

    auto missing = store.read(name);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CredentialStoreError::Kind::NotFound);
    EXPECT_EQ(missing.error().text, k_not_found);

    // A multi-byte string containing a four-byte sequence and the empty string must both round
    // trip. The empty one checks that an empty secret is stored, not treated as missing.
    for (const std::string value : {"p\xC3\xA4ss w\xC3\xB6rd \xE6\x97\xA5 \xF0\x9F\x98\x80", ""}) {
        ASSERT_TRUE(store.store(name, value));
        auto read = store.read(name);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(*read, value);
    }

    // The secret is kept as UTF-16 under "<entry>.tessaline", as the Credential Manager shows it.
    ASSERT_TRUE(store.store(name, "\xC3\xA9t\xC3\xA9"));
    PCREDENTIALW credential = nullptr;
    // Reads the raw blob directly. Its size is in bytes, so dividing by sizeof(wchar_t) gives the
    // UTF-16 unit count.
    ASSERT_TRUE(::CredReadW(target(name).c_str(), CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                           credential->CredentialBlobSize / sizeof(wchar_t)),
              L"\u00e9t\u00e9");
    ::CredFree(credential);

    // A lone 0xFF byte is not valid UTF-8, so there is nothing to convert and store fails.
    EXPECT_FALSE(store.store(name, "\xFF"));
    delete_entry(name);
}

TEST(CredentialManagerTest, LoadingReportsMissingEntriesWithTheirHints) {
    // Both guards are created before the deletes, so their destructors restore the entries even
    // when an ASSERT returns early.
    const SavedEntry username(k_username_entry), password(k_password_entry);
    delete_entry(k_username_entry);
    delete_entry(k_password_entry);

    auto none = load_credentials();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              BrokerError::config(std::string("Failed to load credentials: ") + k_not_found +
                                  " \xE2\x80\x94 No credentials saved. Open Settings "
                                  "and enter your broker username/password."));

    // With the username present but no password, the error switches to the password-specific
    // message, which has no Settings hint.
    ASSERT_TRUE(default_credential_store().store(k_username_entry, "demo"));
    auto no_password = load_credentials();
    ASSERT_FALSE(no_password);
    EXPECT_EQ(
        no_password.error(),
        BrokerError::config(std::string("Failed to load password from keyring: ") + k_not_found));

    ASSERT_TRUE(save_credentials("demo", "secret"));
    auto both = load_credentials();
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ(*both, (std::pair<std::string, std::string>("demo", "secret")));
}

TEST(WindowsConfigTest, DirectoryComesFromTheProcessAppdata) {
    // 32768 wide characters is the largest environment value Windows allows, so the saved copy is
    // never cut short.
    wchar_t saved[32768];
    const DWORD saved_size = ::GetEnvironmentVariableW(L"APPDATA", saved, 32768);

    ::SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\t\u00e9st\\AppData\\Roaming");
    auto path = default_config_path();
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(*path, "C:\\Users\\t\xC3\xA9st\\AppData\\Roaming\\tessaline\\config.toml");

    // Removing the variable and setting it empty must both give the same error.
    for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L""}) {
        ::SetEnvironmentVariableW(L"APPDATA", value);
        auto none = default_config_path();
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), BrokerError::config("Cannot determine APPDATA directory"));
    }
    ::SetEnvironmentVariableW(L"APPDATA", saved_size > 0 ? saved : nullptr);
}

TEST(WindowsConfigTest, ReplacingAnOpenFileLeavesOnlyTheNewText) {
    const fs::path dir = fs::temp_directory_path() /
                         ("tessaline-replace-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "config.toml";

    ASSERT_TRUE(replace_file_text(file, "a = 1\n"));
    // Another reader holds the file open the way read_file_text does: the replacement still
    // goes through.
    HANDLE reader = ::CreateFileW(file.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    auto replaced = replace_file_text(file, "b = 2\n");
    ::CloseHandle(reader);
    ASSERT_TRUE(replaced) << replaced.error();

    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    EXPECT_EQ(text.str(), "b = 2\n");
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(WindowsConfigTest, AppendingKeepsEarlierTextAndRefusesADirectory) {
    const fs::path dir =
        fs::temp_directory_path() / ("tessaline-append-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "audit.log";
    ASSERT_TRUE(append_private_file(file, "one\n"));
    ASSERT_TRUE(append_private_file(file, "two\n"));
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    EXPECT_EQ(text.str(), "one\ntwo\n");
    // A directory path must be refused rather than appended to.
    EXPECT_FALSE(append_private_file(dir, "x"));

    // Another writer holding the log open to append (another process mid-line) neither makes
    // the append fail nor has its line overwritten.
    HANDLE other = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(other, "three\n", 6, &written, nullptr));
    EXPECT_TRUE(append_private_file(file, "four\n"));
    EXPECT_TRUE(::WriteFile(other, "five\n", 5, &written, nullptr));
    ::CloseHandle(other);
    std::ifstream again(file, std::ios::binary);
    std::stringstream all;
    all << again.rdbuf();
    again.close();
    EXPECT_EQ(all.str(), "one\ntwo\nthree\nfour\nfive\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaline
