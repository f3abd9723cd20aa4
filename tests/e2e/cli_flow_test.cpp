// The main flow of tessaline-cli seen from outside: exit statuses and the lines on stdout and
// stderr up to (and including) a failed connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/process.h"

namespace tessaline::e2e {
namespace {

namespace fs = std::filesystem;
using support::ProcessResult;

// Runs tessaline-cli with APPDATA pointing into a private directory and the credential store out
// of reach, so that nothing here can read or touch a real one.
class CliFlow : public testing::Test {
  protected:
    // APPDATA is pointed at dir_, so a lookup of the default configuration lands in this test's
    // private directory. The bus address names a no-bus socket that nothing in dir_ creates. Each
    // test gets a fresh dir_ and options_, so no case sees another's files.
    CliFlow() {
        options_.environment["APPDATA"] = dir_.path().string();
        options_.environment["DBUS_SESSION_BUS_ADDRESS"] =
            "unix:path=" + (dir_.path() / "no-bus").string();
        options_.environment["TESSALINE_DEBUG"] = std::nullopt;
        // cli() expects timed_out to be false, so a program that hangs ends as a failure after 60
        // seconds instead of blocking the suite.
        options_.timeout = std::chrono::seconds(60);
    }

    // Returns the written path as a string, ready to pass after -c.
    std::string write_config(const std::string& name, const std::string& text) {
        return dir_.write(name, text).string();
    }

    // cli_program() may return several words, so the test's arguments are appended after all of
    // them.
    ProcessResult cli(const std::vector<std::string>& args) {
        std::vector<std::string> argv = support::cli_program();
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult run = support::run_process(argv, options_);
        // A timeout is only a non-fatal expectation here; the result is still returned so the
        // caller's own checks report as well.
        EXPECT_FALSE(run.timed_out);
        return run;
    }

    support::TempDir dir_;
    support::RunOptions options_;
};

// A port on 127.0.0.1 where nothing listens: bound, never listened on, kept until the test ends.
class ClosedPort {
  public:
    // sin_port is left zero by the value-initialisation, so bind lets the kernel pick a free port,
    // and getsockname reads back which one. Since listen is never called, connecting to it is
    // refused, and holding fd_ keeps the port from being taken by another socket while the test
    // runs.
    ClosedPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // Closing the socket gives the port back only when the test is done with it.
    ~ClosedPort() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(CliFlow, HelpAndVersionGoToStdoutWithStatusZero) {
    const ProcessResult version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole stdout is compared, so any extra line or a missing newline fails.
    EXPECT_EQ(version.out, "tessaline-cli 0.9.312 (3bc1be8c)\n");
    EXPECT_EQ(version.err, "");

    // Help for a nested subcommand must also go to stdout with status zero and leave stderr empty.
    const ProcessResult help = cli({"locate", "request", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Request a short locate quote"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
}

TEST_F(CliFlow, UsageErrorsEndWithStatusTwoBeforeReadingTheConfig) {
    // No config exists anywhere here: reaching the loader would end with status 1 instead.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"locate"},
        {"status", "-c", "x.toml"},
        {"lookup"},
        {"locate", "request", "aapl", "abc"},
    };
    // The cases cover no command, a command without its subcommand, -c placed after the
    // subcommand, a lookup with nothing to look up and a quantity that is not a number.
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult run = cli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Usage: tessaline-cli"), std::string::npos) << run.err;
        // Proves the parser stopped before the loader; the exit status alone could not tell it
        // apart from a config failure.
        EXPECT_EQ(run.err.find("Error loading config"), std::string::npos) << run.err;
    }
}

TEST_F(CliFlow, ConfigErrorsEndWithStatusOne) {
    // Nothing in dir_ has this name, so the loader must report it as not found.
    const std::string missing = (dir_.path() / "missing.toml").string();
    const ProcessResult run = cli({"-c", missing, "status"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error loading config: config error: Config file not found: " + missing +
                           ". Copy config.example.toml to " + missing + "\n");

    // Without the option the file is looked for under APPDATA. wine sets APPDATA from its
    // prefix whatever the caller passes, so there a batch file sets it as a Windows parent would.
    std::string default_path = (dir_.path() / "tessaline" / "config.toml").string();
    ProcessResult by_default;
    // The batch file sets APPDATA, runs the program with all arguments through %*, and exits with
    // its ERRORLEVEL so the program's status reaches the test. The expected path is converted
    // because the Windows build prints its own form of it.
    if (const auto exe = support::windows_cli()) {
        default_path = support::windows_path(default_path);
        const fs::path batch = dir_.write(
            "run.bat", "@set \"APPDATA=" + support::windows_path(dir_.path()) + "\"\r\n@\"" +
                           support::windows_path(*exe) + "\" %*\r\n@exit /b %ERRORLEVEL%\r\n");
        by_default = support::run_process(
            {support::wine_program(), "cmd", "/c", support::windows_path(batch), "accounts"},
            options_);
    } else {
        // Natively, APPDATA from the constructor applies, so the default is
        // dir_/tessaline/config.toml.
        by_default = cli({"accounts"});
    }
    EXPECT_EQ(by_default.status, 1);
    EXPECT_EQ(by_default.err,
              "Error loading config: config error: Config file not found: " + default_path +
                  ". Copy config.example.toml to " + default_path + "\n");
}

TEST_F(CliFlow, ConfigErrorsDoNotShowCredentials) {
    // The files are invalid in different ways: a client_id equal to the password, an unterminated
    // string, no base_url, and a bare unquoted value. Each must fail without echoing either
    // credential.
    const std::string files[] = {
        "[broker]\nbase_url = \"https://127.0.0.1:9\"\nusername = \"alice\"\n"
        "password = \"hunter2\"\nclient_id = \"hunter2\"\n",
        "[broker]\nbase_url = \"https://127.0.0.1:9\"\nusername = \"alice\"\n"
        "password = \"hunter2\n",
        "[broker]\nusername = \"alice\"\npassword = \"hunter2\"\n",
        "[broker]\nbase_url = \"https://127.0.0.1:9\"\npassword = hunter2\n",
    };
    for (const std::string& text : files) {
        SCOPED_TRACE(text);
        const std::string path = write_config("bad.toml", text);
        const ProcessResult run = cli({"-c", path, "status"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // rfind(prefix, 0) can only match at position zero, so comparing it with zero tests that
        // stderr starts with the prefix.
        EXPECT_EQ(run.err.rfind("Error loading config: config error: Failed to parse " + path, 0),
                  0u)
            << run.err;
        EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("alice"), std::string::npos) << run.err;
    }
}

// The port answers nothing. Comparing the whole of stderr also proves no Connecting line is
// printed, so the broker name is checked before any connection is attempted.
TEST_F(CliFlow, UnknownBrokerIsRejectedBeforeConnecting) {
    const ClosedPort port;
    const std::string config = write_config(
        "ibkr.toml", "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://127.0.0.1:" +
                         std::to_string(port.port()) + "\"\n");
    // Case matters: IBKR and Dxtrade differ from the accepted names only in case. tws is a
    // different name, and an empty name is rejected too.
    for (const std::string broker : {"IBKR", "Dxtrade", "tws", ""}) {
        SCOPED_TRACE(broker);
        const ProcessResult run = cli({"-c", config, "-b", broker, "status"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Unknown broker type '" + broker + "' (expected: dxtrade, ibkr)\n");
    }
}

TEST_F(CliFlow, ConnectingLineNamesTheChosenBackEndAndFailuresEndWithStatusOne) {
    const ClosedPort port;
    const std::string base_url = "https://127.0.0.1:" + std::to_string(port.port());
    const std::string gateway = "127.0.0.1:" + std::to_string(port.port());
    // Both the base URL and the gateway point at the closed port, so either back end fails to
    // connect.
    const std::string ibkr_config =
        write_config("ibkr.toml", "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"" + base_url +
                                      "\"\ngateway_address = \"" + gateway + "\"\n");
    const std::string dxtrade_config =
        write_config("dxtrade.toml", "[broker]\nbase_url = \"" + base_url +
                                         "\"\ngateway_address = \"" + gateway + "\"\n");

    struct Case {
        std::vector<std::string> args;
        std::string back_end;
    };
    // -b overrides broker_type whether it comes before or after -c, and a file without broker_type
    // selects Dxtrade.
    const Case cases[] = {
        {{"-c", ibkr_config, "status"}, "Ibkr"},
        {{"-c", ibkr_config, "-b", "dxtrade", "status"}, "Dxtrade"},
        {{"-c", dxtrade_config, "positions"}, "Dxtrade"},
        {{"-b", "ibkr", "-c", dxtrade_config, "orders"}, "Ibkr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult run = cli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const std::string connecting = "Connecting to " + base_url + " (" + c.back_end + ")...\n";
        ASSERT_EQ(run.err.substr(0, connecting.size()), connecting) << run.err;
        // The search starts one character before the trailing newline. For "A\nB\n", rfind('\n',
        // 2) gives 1, and the substring from 2 is "B\n". With a single line, npos + 1 wraps to 0
        // and the whole text is taken.
        const std::string last_line = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
        EXPECT_EQ(last_line.rfind("Connection failed: ", 0), 0u) << run.err;
    }
}

// Arguments outside the ANSI code page (a Cyrillic and Japanese file name, a Cyrillic word) reach
// the program as typed: the configuration is found and read, and the word comes back unchanged.
TEST_F(CliFlow, NonAsciiArgumentsArriveAsTyped) {
    const ClosedPort port;
    const std::string base_url = "https://127.0.0.1:" + std::to_string(port.port());
    // The non-ASCII file name means the file is found only if the -c argument arrives unaltered.
    const std::string config = write_config(
        "конфиг-設定.toml", "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"" + base_url +
                                "\"\ngateway_address = \"127.0.0.1:" + std::to_string(port.port()) +
                                "\"\n");

    const ProcessResult read = cli({"-c", config, "status"});
    EXPECT_EQ(read.status, 1);
    // The Ibkr connecting line can only come from reading broker_type in the file, so it shows the
    // configuration was read.
    EXPECT_EQ(read.err.rfind("Connecting to " + base_url + " (Ibkr)...\n", 0), 0u) << read.err;

    const ProcessResult echoed = cli({"-c", config, "-b", "брокер", "status"});
    EXPECT_EQ(echoed.status, 1);
    // The exact message shows the Cyrillic broker name was passed through and printed back
    // unchanged.
    EXPECT_EQ(echoed.err, "Unknown broker type 'брокер' (expected: dxtrade, ibkr)\n");
}

}  // namespace
}  // namespace tessaline::e2e
