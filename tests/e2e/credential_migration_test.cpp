// Plain-text credentials whose file cannot be rewritten: the file stays as it was, the keyring
// holds both values, and standard error says why in one line without showing them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/process.h"

namespace tessaline::e2e {
namespace {

namespace fs = std::filesystem;
using support::ProcessResult;

constexpr const char* k_username = "migrating-user";
constexpr const char* k_password = "Migrating-Pass-7731";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// tessaline-cli, then what the keyring holds, in one private keyring: stdout ends with
// "username=VALUE" and "password=VALUE" lines ("-" for an absent entry).
ProcessResult run_and_read_keyring(const fs::path& config) {
    const std::string script =
        R"("$@"; status=$?
for entry in username password; do
  printf '%s=' "$entry"
  secret-tool lookup service tessaline account "$entry" || printf -- -
  echo
done
exit $status)";
    const std::vector<std::string> argv = {
        "/bin/bash",
        (support::source_dir() / "scripts" / "with-keyring").string(),
        "/bin/bash",
        "-c",
        script,
        "_",
        (support::binary_dir() / "cli" / "tessaline-cli").string(),
        "-c",
        config.string(),
        "status"};
    support::RunOptions options;
    options.environment["TESSALINE_DEBUG"] = std::nullopt;
    options.environment["APPDATA"] = config.parent_path().string();
    options.timeout = std::chrono::seconds(120);
    return support::run_process(argv, options);
}

// Makes a directory unwritable, for root too where the file system allows it: the immutable
// attribute, else the mode bits. Undone when the object goes away.
class UnwritableDirectory {
  public:
    explicit UnwritableDirectory(const fs::path& path) : path_(path) {
        fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
        if (writable()) set_immutable(true);
    }
    ~UnwritableDirectory() {
        set_immutable(false);
        fs::permissions(path_, fs::perms::owner_all);
    }
    UnwritableDirectory(const UnwritableDirectory&) = delete;
    UnwritableDirectory& operator=(const UnwritableDirectory&) = delete;

    bool writable() const {
        const fs::path probe = path_ / "probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }

  private:
    void set_immutable(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }

    fs::path path_;
};

enum class Obstacle {
    // The temporary file beside it would need a name longer than a directory entry can be.
    LongFileName,
    UnwritableDirectory,
};

class MigrationFailure : public testing::TestWithParam<Obstacle> {};

TEST_P(MigrationFailure, LeavesTheFileAndBothEntriesAndSaysWhy) {
    support::TempDir dir;
    fs::path config_dir = dir.path();
    std::string name = "config.toml";
    if (GetParam() == Obstacle::LongFileName) name = "c" + std::string(240, 'x') + ".toml";
    if (GetParam() == Obstacle::UnwritableDirectory) {
        config_dir /= "locked";
        fs::create_directories(config_dir);
    }
    // Nothing listens on port 9: the run ends at the connect, after the migration.
    const std::string text = std::string("[broker]\nbase_url = \"http://127.0.0.1:9\"\n") +
                             "username = \"" + k_username + "\"\npassword = \"" + k_password +
                             "\"\n";
    const fs::path config = config_dir / name;
    std::ofstream(config, std::ios::binary) << text;

    std::optional<UnwritableDirectory> locked;
    if (GetParam() == Obstacle::UnwritableDirectory) {
        locked.emplace(config_dir);
        if (locked->writable()) GTEST_SKIP() << "cannot make a directory unwritable here";
    }

    const ProcessResult run = run_and_read_keyring(config);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(read_file(config), text);
    EXPECT_EQ(run.out, std::string("username=") + k_username + "\npassword=" + k_password + "\n");

    // One line, written while loading, so just before the connecting line (the keyring's own
    // daemons may write to stderr before it).
    const std::string prefix = "[config] The credentials stay in " + config.string() +
                               ": Failed to write " + config.string() + ": ";
    const auto err_lines = support::lines(run.err);
    const auto connecting = std::find(err_lines.begin(), err_lines.end(),
                                      "Connecting to http://127.0.0.1:9 (Dxtrade)...");
    ASSERT_NE(connecting, err_lines.begin()) << run.err;
    ASSERT_NE(connecting, err_lines.end()) << run.err;
    EXPECT_EQ(std::prev(connecting)->rfind(prefix, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find(k_password), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(k_username), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Obstacles, MigrationFailure,
                         testing::Values(Obstacle::LongFileName, Obstacle::UnwritableDirectory),
                         [](const auto& info) {
                             return info.param == Obstacle::LongFileName ? "LongFileName"
                                                                         : "UnwritableDirectory";
                         });

// A configuration reached through a symbolic link: the file it points to is rewritten without
// the credentials and the link stays a link. Runs with tessaline-cli.exe under wine too, where
// the link is a Linux one.
TEST(CredentialMigration, RewritesTheTargetOfASymbolicLink) {
    support::TempDir dir;
    fs::create_directories(dir.path() / "real");
    const fs::path target = dir.path() / "real" / "config.toml";
    // Nothing listens on port 9: the run ends at the connect, after the migration.
    std::ofstream(target, std::ios::binary)
        << "[broker]\nbase_url = \"http://127.0.0.1:9\"\nusername = \"" << k_username
        << "\"\npassword = \"" << k_password << "\"\n";
    const fs::path link = dir.path() / "config.toml";
    fs::create_symlink("real/config.toml", link);

    std::vector<std::string> argv = support::in_keyring();
    argv.insert(argv.end(), {"-c", link.string(), "status"});
    support::RunOptions options;
    options.environment["TESSALINE_DEBUG"] = std::nullopt;
    options.environment["APPDATA"] = dir.path().string();
    options.timeout = std::chrono::seconds(120);
    const ProcessResult run = support::run_process(argv, options);

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.find("[config]"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "real/config.toml");
    const std::string rewritten = read_file(target);
    EXPECT_NE(rewritten.find("base_url = \"http://127.0.0.1:9\""), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find(k_username), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find(k_password), std::string::npos) << rewritten;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "real"), fs::directory_iterator()),
              1);
}

}  // namespace
}  // namespace tessaline::e2e
