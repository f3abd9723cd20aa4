// Building blocks of the end-to-end tests: temporary directories, the DXtrade simulator running
// in the background, configuration files, the CLI run inside a private keyring, and what the
// simulator recorded.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/support/process.h"

namespace tessaline::e2e::support {

std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// A fresh directory under the build tree, removed with its contents at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `text` to path()/name and returns the full path.
    std::filesystem::path write(const std::string& name, const std::string& text) const;

  private:
    std::filesystem::path path_;
};

// The test CA and the server certificate, generated once per test process.
struct TestCerts {
    std::filesystem::path ca;
    std::filesystem::path cert;
    std::filesystem::path key;
};
const TestCerts& test_certs();

// One simulated one received entry (a line of the --record file).
struct RecordEntry {
    std::string kind;  // "http", "ws_open", "ws_text", "ws_binary", "ws_closed"
    long long conn = 0;
    long long channel = 0;
    std::string method;
    std::string target;
    std::string path;  // target without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string data;
    std::string by;  // ws_closed: "client", "server" or "error"

    // Value of the first header with this name (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> header_names() const;
};

struct SimOptions {
    bool tls = false;
    // With tls: serve these instead of test_certs().
    std::optional<TestCerts> certs{};
    // The path is a capture to serve back (--replay), not a scenario.
    bool replay = false;
};

// tessaline-sim running with a scenario file (or serving a capture back), recording into the
// test's directory.
class SimServer {
  public:
    SimServer(const std::filesystem::path& scenario, const TempDir& dir, SimOptions options = {});
    unsigned short port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    std::string base_url() const;
    // "127.0.0.1:PORT"
    std::string authority() const;
    std::vector<RecordEntry> records() const;
    std::string stderr_text() const;
    // Ends the simulator now; its connections close.
    void stop();

  private:
    std::filesystem::path record_path_;
    std::filesystem::path stderr_path_;
    SimOptions options_;
    unsigned short port_ = 0;
    std::unique_ptr<BackgroundProcess> process_;
};

// sim/scenarios/NAME
std::filesystem::path scenario_path(const std::string& name);

// Writes a scenario that extends sim/scenarios/BASE with the top-level members in
// `overrides_json` (a JSON object text), and returns its path.
std::filesystem::path write_scenario(const TempDir& dir, const std::string& base,
                                     const std::string& overrides_json);

struct ConfigOptions {
    std::string base_url{};
    std::optional<std::string> username = std::string("demo");
    std::optional<std::string> password{};
    std::optional<std::string> account_id{};
    bool allow_live = false;
};
// Writes a TOML configuration with plain-text credentials (the program moves them into the
// credential store when it loads the file) and returns its path.
std::filesystem::path write_config(const TempDir& dir, const ConfigOptions& options,
                                   const std::string& name = "config.toml");

// The Windows build's tessaline-cli.exe when TESSALINE_E2E_WINDOWS_CLI names it: run_cli then
// runs it under wine (the prefix from WINEPREFIX) instead of the Linux program.
std::optional<std::filesystem::path> windows_cli();
// The wine launcher to run a Windows program with.
std::string wine_program();
// How a Windows program under wine names a Linux path: Z:\dir\file.
std::string windows_path(const std::filesystem::path& path);

// The command that runs tessaline-cli (arguments follow it).
std::vector<std::string> cli_program();
// cli_program() inside scripts/with-keyring (a fresh keyring per run), `launcher` between them;
// under wine without the keyring.
std::vector<std::string> in_keyring(const std::vector<std::string>& launcher = {});

struct CliRunOptions {
    // Trust the test CA alone (SSL_CERT_FILE).
    bool tls = false;
    // Put before the binary, inside the keyring: a command that runs it, such as
    // {"prlimit", "--as=..."}, applies to the program alone.
    std::vector<std::string> launcher{};
    // Extra environment variables (nullopt unsets one).
    std::map<std::string, std::optional<std::string>> environment{};
};
// Runs `tessaline-cli -c CONFIG ARGS...` inside scripts/with-keyring (a fresh keyring per run).
// The program moves the credentials from the file into that keyring; the file is restored
// afterwards, so one config serves several runs.
ProcessResult run_cli(const std::filesystem::path& config, const std::vector<std::string>& args,
                      const CliRunOptions& options = {});

// The HTTP requests among `records` for one path (and one method, when given), in order.
std::vector<RecordEntry> requests_to(const std::vector<RecordEntry>& records, std::string_view path,
                                     std::string_view method = {});

// Lines of a text (without their line breaks).
std::vector<std::string> lines(const std::string& text);

// Number of lines of `text` equal to `line`.
std::size_t count_line(const std::string& text, const std::string& line);

// What docs/json/SCHEMA.schema.json finds wrong with `document` (scripts/validate-json): empty
// when the document is one JSON value the schema accepts.
std::string json_schema_problems(const std::string& schema, const std::string& document);

}  // namespace tessaline::e2e::support
