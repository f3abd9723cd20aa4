/*
 * POSIX versions of the configuration-file operations, built on raw descriptors held by a small
 * owning class so that early returns close them. Replacing writes a mkostemp temporary in the
 * target's directory, copies the old mode, syncs the data, renames the temporary over the target
 * and then syncs the directory. Appending and creating use O_NOFOLLOW and mode 0600. Each failure
 * returns the strerror text of errno at that point.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/config/config_file.h"

namespace tessaline {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Owns one descriptor, where a negative value means none. close() leaves -1 behind, so the
// destructor does not close the descriptor a second time.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the result: a failed close can mean lost data.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

// Loops because write may take fewer bytes than asked. EINTR retries, and any other error returns
// false with errno left for the caller to report.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

tl::expected<std::string, std::string> read_file_text(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from leaking into child processes started meanwhile.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return tl::unexpected(errno_text(errno));
    std::string text;
    char buffer[8192];
    // Reads 8 KiB at a time until read returns 0 (end of file). An interrupted read is retried.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

tl::expected<void, std::string> replace_file_text(const std::filesystem::path& path,
                                                  std::string_view text) {
    namespace fs = std::filesystem;
    fs::path target = path;
    std::error_code ec;
    // Only a symbolic link is resolved. If canonical fails (for example, for a link that points
    // nowhere), ec is set and the link path itself stays the target.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path resolved = fs::canonical(path, ec);
        if (!ec) target = std::move(resolved);
    }

    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    // 07777 keeps the setuid, setgid and sticky bits together with the permission bits. A file
    // that did not exist gets 0600.
    const mode_t mode = existed ? (old.st_mode & 07777) : 0600;

    // A bare filename has no parent, so the temporary goes in the current directory, beside the
    // target, where rename can replace it. Example: "config.toml" gives
    // "./.config.toml.tmp-XXXXXX", with mkostemp filling in the X's.
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Built by appending: GCC 12 gives a false -Wrestrict warning for "literal" + string&&.
    std::string temp_leaf = ".";
    temp_leaf += target.filename().string();
    temp_leaf += ".tmp-XXXXXX";
    std::string temp_name = (directory / temp_leaf).string();
    Fd fd(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (fd.get() < 0) return tl::unexpected(errno_text(errno));

    // Called with errno already captured, because unlink may change errno.
    auto fail = [&](int error) -> tl::expected<void, std::string> {
        ::unlink(temp_name.c_str());
        return tl::unexpected(errno_text(error));
    };
    if (existed) {
        // Keeping the owner only works with the right privileges; the mode is what matters.
        (void)::fchown(fd.get(), old.st_uid, old.st_gid);
    }
    // The mode is set before any text goes in, so the text never sits in the temporary under other
    // permissions.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    if (!write_all(fd.get(), text)) return fail(errno);
    if (::fsync(fd.get()) != 0) return fail(errno);
    // A failed close can mean lost writes, so it is checked before the rename. Afterwards the Fd
    // holds -1.
    if (fd.close() != 0) return fail(errno);
    // rename replaces the target in one step, so readers see either the whole old text or the
    // whole new one.
    if (::rename(temp_name.c_str(), target.c_str()) != 0) return fail(errno);

    // Make the rename itself durable; a failure here no longer loses the file.
    Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return {};
}

tl::expected<void, std::string> append_private_file(const std::filesystem::path& path,
                                                    std::string_view text) {
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link. The
    // mode 0600 applies only when the file is created.
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == ELOOP) return tl::unexpected(std::string("it is a symbolic link"));
        return tl::unexpected(errno_text(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return tl::unexpected(errno_text(errno));
    if (!S_ISREG(status.st_mode)) return tl::unexpected(std::string("it is not a regular file"));
    // Ownership is compared against the effective user ID.
    if (status.st_uid != ::geteuid())
        return tl::unexpected(std::string("it belongs to another user"));
    // An older file that others could read is made owner-only before anything more goes in.
    if ((status.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0)
        return tl::unexpected(errno_text(errno));
    if (!write_all(fd.get(), text)) return tl::unexpected(errno_text(errno));
    // fdatasync flushes the data and the file size, which is enough for appended text.
    if (::fdatasync(fd.get()) != 0) return tl::unexpected(errno_text(errno));
    if (fd.close() != 0) return tl::unexpected(errno_text(errno));
    return {};
}

namespace {

class PosixPrivateFile final : public PrivateFile {
  public:
    explicit PosixPrivateFile(int fd) : fd_(fd) {}
    tl::expected<void, std::string> write_and_close(std::string_view text) override {
        if (!write_all(fd_.get(), text)) return tl::unexpected(errno_text(errno));
        if (::fsync(fd_.get()) != 0) return tl::unexpected(errno_text(errno));
        if (fd_.close() != 0) return tl::unexpected(errno_text(errno));
        return {};
    }

  private:
    Fd fd_;
};

}  // namespace

// The descriptor opened here is handed to PosixPrivateFile, whose Fd closes it.
tl::expected<std::unique_ptr<PrivateFile>, std::string> create_private_file(
    const std::filesystem::path& path) {
    // O_EXCL also refuses a symbolic link at the path, even one that points nowhere.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return tl::unexpected(std::string("it already exists"));
        return tl::unexpected(errno_text(errno));
    }
    return std::make_unique<PosixPrivateFile>(fd);
}

}  // namespace tessaline
