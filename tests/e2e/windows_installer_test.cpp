// The Windows installer as a user runs it: installed without a window into a fresh wine prefix,
// the program started by name from the PATH the installer set, uninstalled, and installed again
// to find the credentials it had stored.
// Runs when TESSALINE_E2E_WINDOWS_MSI names the msi (scripts/test --windows).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class WindowsInstaller : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* msi = std::getenv("TESSALINE_E2E_WINDOWS_MSI");
        if (msi == nullptr || *msi == '\0') GTEST_SKIP() << "TESSALINE_E2E_WINDOWS_MSI not set";
        msi_ = msi;
        options_.working_directory = dir_.path().string();
        options_.environment["WINEPREFIX"] = (dir_.path() / "wine-prefix").string();
        options_.environment["WINEDEBUG"] = "-all";
        options_.environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
        options_.timeout = std::chrono::seconds(240);
    }

    void TearDown() override {
        if (!msi_.empty()) run_process({"/usr/bin/env", "wineserver", "-k"}, options_);
    }

    ProcessResult wine(std::vector<std::string> args) {
        args.insert(args.begin(), wine_program());
        return run_process(args, options_);
    }

    // The one user profile of the prefix (wine names it after the Unix user).
    fs::path profile() {
        for (const auto& entry :
             fs::directory_iterator(dir_.path() / "wine-prefix/drive_c/users")) {
            if (fs::exists(entry.path() / "AppData")) return entry.path();
        }
        return {};
    }

    std::string msi_;
    TempDir dir_;
    RunOptions options_;
};

TEST_F(WindowsInstaller, InstallsForTheUserOnThePathAndUninstallsLeavingTheUsersFiles) {
    const ProcessResult install = wine({"msiexec", "/i", msi_, "/qn"});
    ASSERT_EQ(install.status, 0) << install.err;
    const fs::path user = profile();
    ASSERT_FALSE(user.empty());
    const fs::path folder = user / "AppData/Local/Programs/tessaline-cli";
    for (const char* file : {"tessaline-cli.exe", "config.example.toml", "README.txt",
                             "tzdata/windowsZones.xml", "tzdata/northamerica"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
    }

    // What the user made meanwhile: the configuration, whose credentials the first command
    // moves into the Credential Manager (the connection then fails: nothing listens on port 1),
    // and the audit log beside it.
    const fs::path settings = user / "AppData/Roaming/tessaline";
    fs::create_directories(settings);
    std::ofstream(settings / "config.toml") << "[broker]\nbase_url = \"http://127.0.0.1:1\"\n"
                                               "username = \"trader\"\npassword = \"secret\"\n";
    std::ofstream(settings / "audit.log") << "{\"action\":\"place\",\"outcome\":\"sent\"}\n";

    // By name from a new console, in a folder without the exe: only the PATH can find it.
    const ProcessResult version = wine({"cmd", "/c", "tessaline-cli --version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("tessaline-cli ", 0), 0u) << version.out;
    const ProcessResult path = wine({"cmd", "/c", "echo %PATH%"});
    EXPECT_NE(path.out.find("\\AppData\\Local\\Programs\\tessaline-cli"), std::string::npos)
        << path.out;
    wine({"cmd", "/c", "tessaline-cli status"});
    const std::string config = file_text(settings / "config.toml");
    ASSERT_EQ(config.find("secret"), std::string::npos) << config;

    const ProcessResult uninstall = wine({"msiexec", "/x", msi_, "/qn"});
    ASSERT_EQ(uninstall.status, 0) << uninstall.err;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(wine({"cmd", "/c", "echo %PATH%"}).out.find("tessaline-cli"), std::string::npos);
    EXPECT_NE(wine({"cmd", "/c", "tessaline-cli --version"}).status, 0);
    EXPECT_EQ(file_text(settings / "config.toml"), config);
    EXPECT_EQ(file_text(settings / "audit.log"), "{\"action\":\"place\",\"outcome\":\"sent\"}\n");

    // Installed again, the program finds the credentials it stored before.
    ASSERT_EQ(wine({"msiexec", "/i", msi_, "/qn"}).status, 0);
    const ProcessResult doctor = wine({"cmd", "/c", "tessaline-cli doctor"});
    EXPECT_NE(doctor.out.find("user name and password stored"), std::string::npos) << doctor.out;
}

}  // namespace
}  // namespace tessaline::e2e::support
