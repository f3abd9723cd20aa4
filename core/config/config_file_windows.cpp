#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config_file.h"
#include "core/config/windows_text.h"

namespace tessaline {

namespace {

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

  private:
    HANDLE handle_;
};

tl::unexpected<std::string> last_error() {
    return tl::unexpected(windows_error_text(::GetLastError()));
}

}  // namespace

tl::expected<std::string, std::string> read_file_text(const std::filesystem::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return last_error();
        if (read == 0) break;
        text.append(buffer, read);
    }
    return text;
}

tl::expected<void, std::string> replace_file_text(const std::filesystem::path& path,
                                                  std::string_view text) {
    namespace fs = std::filesystem;
    // The file the path ends at, through symbolic links and junctions, is the one replaced, so
    // a link stays a link. std::filesystem cannot tell every kind of link (wine shows a Linux
    // symbolic link as a plain file), the handle's final path can.
    fs::path target = path;
    {
        Handle existing(::CreateFileW(path.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (existing.valid()) {
            std::wstring final_path(MAX_PATH, L'\0');
            for (;;) {
                const DWORD size = ::GetFinalPathNameByHandleW(
                    existing.get(), final_path.data(), static_cast<DWORD>(final_path.size()), 0);
                if (size == 0) break;
                if (size < final_path.size()) {
                    final_path.resize(size);
                    target = final_path;
                    break;
                }
                final_path.resize(size);  // size includes the terminating null here
            }
        }
    }

    static std::atomic<unsigned> counter{0};
    const fs::path temp = target.parent_path() / (target.filename().wstring() + L".tmp-" +
                                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                                  std::to_wstring(counter.fetch_add(1)));
    {
        Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return last_error();
        auto fail = [&]() -> tl::expected<void, std::string> {
            auto error = last_error();
            file.close();
            ::DeleteFileW(temp.c_str());
            return error;
        };
        std::string_view rest = text;
        while (!rest.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
            DWORD written = 0;
            if (!::WriteFile(file.get(), rest.data(), chunk, &written, nullptr)) return fail();
            rest.remove_prefix(written);
        }
        if (!::FlushFileBuffers(file.get())) return fail();
        if (!file.close()) {
            auto error = last_error();
            ::DeleteFileW(temp.c_str());
            return error;
        }
    }

    // ReplaceFileW keeps the old file's security descriptor and attributes; a new file gets the
    // directory's inherited permissions (the user's own profile directory).
    const bool exists = ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    const BOOL moved = exists ? ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                              : ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!moved) {
        auto error = last_error();
        ::DeleteFileW(temp.c_str());
        return error;
    }
    return {};
}

// The file inherits the permissions of the user's own profile directory. The link itself is
// opened, not what it points to, so a link can be told apart and refused. Several processes
// append at once (a view and a command-line locate answer): the others' write access is shared,
// and with FILE_APPEND_DATA alone every write lands at the end of the file as it then is, so
// none fails with a sharing violation and none overwrites another's line.
tl::expected<void, std::string> append_private_file(const std::filesystem::path& path,
                                                    std::string_view text) {
    Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return last_error();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return tl::unexpected(std::string("it is a symbolic link"));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return tl::unexpected(std::string("it is not a regular file"));
    std::string_view rest = text;
    while (!rest.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file.get(), rest.data(), chunk, &written, nullptr)) return last_error();
        rest.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file.get())) return last_error();
    if (!file.close()) return last_error();
    return {};
}

namespace {

class WindowsPrivateFile final : public PrivateFile {
  public:
    explicit WindowsPrivateFile(HANDLE handle) : file_(handle) {}
    tl::expected<void, std::string> write_and_close(std::string_view text) override {
        std::string_view rest = text;
        while (!rest.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
            DWORD written = 0;
            if (!::WriteFile(file_.get(), rest.data(), chunk, &written, nullptr))
                return last_error();
            rest.remove_prefix(written);
        }
        if (!::FlushFileBuffers(file_.get())) return last_error();
        if (!file_.close()) return last_error();
        return {};
    }

  private:
    Handle file_;
};

// "D:P(A;;FA;;;<the user's SID>)": a protected DACL (nothing inherited from the folder) that
// grants the user alone full access. Freed with LocalFree.
tl::expected<PSECURITY_DESCRIPTOR, std::string> user_only_descriptor() {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return last_error();
    Handle token(raw_token);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return last_error();
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    LPWSTR sid_text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &sid_text)) return last_error();
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")";
    ::LocalFree(sid_text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return last_error();
    return descriptor;
}

}  // namespace

tl::expected<std::unique_ptr<PrivateFile>, std::string> create_private_file(
    const std::filesystem::path& path) {
    auto descriptor = user_only_descriptor();
    if (!descriptor) return tl::unexpected(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), *descriptor, FALSE};
    // CREATE_NEW refuses anything already at the path, a link included.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = ::GetLastError();
    ::LocalFree(*descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return tl::unexpected(std::string("it already exists"));
        return tl::unexpected(windows_error_text(error));
    }
    return std::make_unique<WindowsPrivateFile>(file);
}

}  // namespace tessaline
