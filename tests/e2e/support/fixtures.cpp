/*
 * Implements the end-to-end test helpers: temporary directories under the build tree, the
 * simulator process started in the background, scenario and TOML configuration files, the command
 * line that runs the CLI, and parsing of the simulator's record file. A SimServer blocks in its
 * constructor until the simulator publishes its port, and records() re-reads the record file on
 * each call. run_cli builds its command through in_keyring and cli_program, which ask windows_cli
 * whether to run the Windows build under wine. Process-wide state is limited to the certificates
 * and the wine prefix, each set up once, and two counters that keep file names distinct.
 */
#include "tests/e2e/support/fixtures.h"

#include <fmt/format.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessaline::e2e::support {

namespace fs = std::filesystem;

// Both paths come from macros defined at build time, so they do not depend on the working
// directory.
fs::path source_dir() { return TESSALINE_SOURCE_DIR; }
fs::path binary_dir() { return TESSALINE_BINARY_DIR; }

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Escapes only double quotes and backslashes, for example a"b becomes "a\"b".
std::string toml_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// The process id plus a shared counter keeps names distinct across objects and across concurrent
// test processes, for example t4242-0 then t4242-1; remove_all first clears anything left by an
// earlier process that had the same id.
TempDir::TempDir() {
    static std::atomic<int> counter{0};
    const fs::path root = binary_dir() / "e2e-tmp";
    fs::create_directories(root);
    path_ = root / fmt::format("t{}-{}", getpid(), counter++);
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const std::string& name, const std::string& text) const {
    const fs::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return file;
}

// If the script fails, the exception leaves std::call_once without marking the flag, so the next
// call tries again; after a success every call returns the same certificates.
const TestCerts& test_certs() {
    static std::once_flag once;
    static TestCerts certs;
    std::call_once(once, [] {
        const fs::path dir = binary_dir() / "e2e-tmp" / fmt::format("certs-{}", getpid());
        const ProcessResult made = run_process(
            {"/bin/bash", (source_dir() / "scripts" / "gen-test-certs").string(), dir.string()});
        if (made.status != 0) {
            throw std::runtime_error("scripts/gen-test-certs failed: " + made.err);
        }
        // The order ca, cert, key follows the fields of TestCerts.
        certs = {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
        // Removed when the test process ends.
        static const struct Cleanup {
            fs::path dir;
            ~Cleanup() {
                std::error_code ignored;
                fs::remove_all(dir, ignored);
            }
        } cleanup{dir};
    });
    return certs;
}

std::optional<std::string> RecordEntry::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

std::vector<std::string> RecordEntry::header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

// Blocks until the simulator listens; it throws when the process ends first or after 60 s, polling
// every 20 ms.
SimServer::SimServer(const fs::path& scenario, const TempDir& dir, SimOptions options)
    : record_path_(dir.path() / "record.jsonl"),
      stderr_path_(dir.path() / "sim.err"),
      options_(options) {
    const fs::path port_file = dir.path() / "sim.port";
    std::vector<std::string> argv = {(binary_dir() / "sim" / "tessaline-sim").string(),
                                     options.replay ? "--replay" : "--scenario",
                                     scenario.string(),
                                     "--port-file",
                                     port_file.string(),
                                     "--record",
                                     record_path_.string()};
    if (options.tls) {
        // Certificates given in the options take precedence; only without them is test_certs()
        // generated.
        const TestCerts& certs = options.certs ? *options.certs : test_certs();
        argv.insert(argv.end(), {"--cert", certs.cert.string(), "--key", certs.key.string()});
    }
    process_ = std::make_unique<BackgroundProcess>(argv, (dir.path() / "sim.out").string(),
                                                   stderr_path_.string());
    // The port file appears (complete, it is renamed into place) once the server listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(port_file)) {
        if (!process_->running()) {
            throw std::runtime_error("tessaline-sim ended early: " + read_file(stderr_path_));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("tessaline-sim did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = static_cast<unsigned short>(std::stoi(read_file(port_file)));
}

std::string SimServer::authority() const { return fmt::format("127.0.0.1:{}", port_); }

std::string SimServer::base_url() const {
    return fmt::format("{}://{}", options_.tls ? "https" : "http", authority());
}

std::string SimServer::stderr_text() const { return read_file(stderr_path_); }

void SimServer::stop() { process_->stop(); }

// Each line of the record file is parsed on its own; blank lines are skipped, a line that does not
// parse throws, and a missing or mistyped field becomes an empty string or 0.
std::vector<RecordEntry> SimServer::records() const {
    std::vector<RecordEntry> entries;
    simdjson::dom::parser parser;
    for (const std::string& line : lines(read_file(record_path_))) {
        if (line.empty()) continue;
        simdjson::dom::element element;
        if (parser.parse(line).get(element) != simdjson::SUCCESS) {
            throw std::runtime_error("unreadable record line: " + line);
        }
        RecordEntry entry;
        const auto text = [&](const char* key) {
            std::string_view value;
            if (element[key].get_string().get(value) == simdjson::SUCCESS) {
                return std::string(value);
            }
            return std::string();
        };
        const auto number = [&](const char* key) {
            std::int64_t value = 0;
            if (element[key].get_int64().get(value) == simdjson::SUCCESS) return value;
            return std::int64_t{0};
        };
        entry.kind = text("kind");
        entry.conn = number("conn");
        entry.channel = number("channel");
        entry.method = text("method");
        entry.target = text("target");
        // When there is no '?', find returns npos and substr keeps the whole target; "/api/x?a=1"
        // gives "/api/x".
        entry.path = entry.target.substr(0, entry.target.find('?'));
        entry.body = text("body");
        entry.data = text("data");
        entry.by = text("by");
        simdjson::dom::array headers;
        if (element["headers"].get_array().get(headers) == simdjson::SUCCESS) {
            for (auto pair : headers) {
                std::string_view name;
                std::string_view value;
                // A header pair is kept only when both of its first two items are strings.
                if (pair.at(0).get_string().get(name) == simdjson::SUCCESS &&
                    pair.at(1).get_string().get(value) == simdjson::SUCCESS) {
                    entry.headers.emplace_back(std::string(name), std::string(value));
                }
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

fs::path scenario_path(const std::string& name) {
    return source_dir() / "sim" / "scenarios" / name;
}

// Puts "extends" first in the object, right after its first brace, with a comma only when other
// members follow: for "{}" the first non-blank character after the brace is the closing brace, so
// the result is {"extends":"..."}.
fs::path write_scenario(const TempDir& dir, const std::string& base,
                        const std::string& overrides_json) {
    std::string text = overrides_json;
    const auto brace = text.find('{');
    if (brace == std::string::npos) throw std::invalid_argument("overrides must be an object");
    const bool empty = text.find_first_not_of(" \n\t", brace + 1) == text.rfind('}');
    text.insert(brace + 1, fmt::format("\"extends\":\"{}\"{}", scenario_path(base).string(),
                                       empty ? "" : ","));
    // The counter keeps scenario files from overwriting one another within a process, including
    // several in the same directory.
    static std::atomic<int> counter{0};
    return dir.write(fmt::format("scenario-{}.json", counter++), text);
}

// broker_type is always dxtrade; username, password and account id are written only when set, and
// allow_live is always written.
fs::path write_config(const TempDir& dir, const ConfigOptions& options, const std::string& name) {
    std::string text = "[broker]\nbroker_type = \"dxtrade\"\n";
    text += "base_url = " + toml_quote(options.base_url) + "\n";
    if (options.username) text += "username = " + toml_quote(*options.username) + "\n";
    if (options.password) text += "password = " + toml_quote(*options.password) + "\n";
    text += "\n[account]\n";
    if (options.account_id) text += "id = " + toml_quote(*options.account_id) + "\n";
    text += fmt::format("allow_live = {}\n", options.allow_live ? "true" : "false");
    return dir.write(name, text);
}

namespace {

// ctest hands each test one "wine" resource when it runs with scripts/test's resource file:
// the prefix WINEPREFIX-<id>, whose wineserver and Credential Manager no other test uses at the
// same time. Without one, every run goes to WINEPREFIX itself.
void use_own_wine_prefix() {
    // With CTEST_RESOURCE_GROUP_0_WINE set to "id:p0,slots:1", the id is "p0" and WINEPREFIX
    // becomes the old value with "-p0" appended; if either variable is missing or the group lacks
    // "id:", WINEPREFIX stays as it is.
    const char* base = std::getenv("WINEPREFIX");
    const char* group = std::getenv("CTEST_RESOURCE_GROUP_0_WINE");  // "id:p0,slots:1"
    if (base == nullptr || group == nullptr) return;
    std::string_view text = group;
    if (!text.starts_with("id:")) return;
    text.remove_prefix(3);
    const std::string id(text.substr(0, text.find(',')));
    setenv("WINEPREFIX", fmt::format("{}-{}", base, id).c_str(), 1);
}

}  // namespace

// An empty variable counts as unset. The prefix is chosen on the first call that finds the
// variable set, which comes before cli_program puts wine on any command line.
std::optional<fs::path> windows_cli() {
    const char* exe = std::getenv("TESSALINE_E2E_WINDOWS_CLI");
    if (exe == nullptr || *exe == '\0') return std::nullopt;
    static std::once_flag prefix_chosen;
    std::call_once(prefix_chosen, use_own_wine_prefix);
    return fs::path(exe);
}

// Takes the first launcher that exists and falls back to /usr/bin/wine when neither is present.
std::string wine_program() {
    for (const char* candidate : {"/usr/bin/wine", "/usr/lib/wine/wine64"}) {
        if (fs::exists(candidate)) return candidate;
    }
    return "/usr/bin/wine";
}

// The path is made absolute and normalized before the separators are swapped, so /tmp/a/../b
// becomes Z:\tmp\b.
std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::vector<std::string> cli_program() {
    if (const auto exe = windows_cli()) return {wine_program(), exe->string()};
    return {(binary_dir() / "cli" / "tessaline-cli").string()};
}

// The order is the keyring script, then the launcher, then the program, so the launcher wraps the
// program alone.
std::vector<std::string> in_keyring(const std::vector<std::string>& launcher) {
    std::vector<std::string> argv;
    // The Windows program's credential store is the wine prefix's Credential Manager, which
    // the program fills from the configuration file like a fresh keyring.
    if (!windows_cli()) argv = {"/bin/bash", (source_dir() / "scripts" / "with-keyring").string()};
    argv.insert(argv.end(), launcher.begin(), launcher.end());
    const auto program = cli_program();
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

// Caller variables come first: try_emplace leaves a caller's TESSALINE_DEBUG or SSL_CERT_DIR in
// place and otherwise unsets it, while APPDATA always points at the configuration's directory.
ProcessResult run_cli(const fs::path& config, const std::vector<std::string>& args,
                      const CliRunOptions& run_options) {
    std::vector<std::string> argv = in_keyring(run_options.launcher);
    argv.insert(argv.end(), {"-c", config.string()});
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.environment = run_options.environment;
    options.environment.try_emplace("TESSALINE_DEBUG", std::nullopt);
    options.environment["APPDATA"] = config.parent_path().string();
    if (run_options.tls) options.environment["SSL_CERT_FILE"] = test_certs().ca.string();
    options.environment.try_emplace("SSL_CERT_DIR", std::nullopt);
    options.timeout = std::chrono::seconds(180);
    // Every run has a keyring of its own and the program takes the credentials out of the file:
    // put the file back as it was, so the next run with it migrates them again.
    const std::string original = read_file(config);
    ProcessResult result = run_process(argv, options);
    std::ofstream(config, std::ios::binary | std::ios::trunc) << original;
    return result;
}

// An empty method matches any method; only entries of kind "http" are considered.
std::vector<RecordEntry> requests_to(const std::vector<RecordEntry>& records, std::string_view path,
                                     std::string_view method) {
    std::vector<RecordEntry> found;
    for (const auto& entry : records) {
        if (entry.kind == "http" && entry.path == path &&
            (method.empty() || entry.method == method))
            found.push_back(entry);
    }
    return found;
}

// A trailing line break adds no empty entry: "a\n" gives {"a"}, "a\n\nb" gives {"a", "", "b"}, and
// an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::size_t count_line(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    // Lines must be equal to `line` as a whole; a line that merely contains it does not count.
    for (const auto& each : lines(text)) count += each == line ? 1 : 0;
    return count;
}

// The document goes into a file in its own TempDir, which is removed on return; a nonzero status
// from the validator returns the schema name, the status and both outputs.
std::string json_schema_problems(const std::string& schema, const std::string& document) {
    TempDir dir;
    const fs::path file = dir.write("document.json", document);
    const ProcessResult run = run_process(
        {"/usr/bin/python3", (source_dir() / "scripts" / "validate-json").string(),
         (source_dir() / "docs" / "json" / (schema + ".schema.json")).string(), file.string()});
    if (run.status == 0) return "";
    return fmt::format("{} (status {}){}{}", schema, run.status, run.out, run.err);
}

}  // namespace tessaline::e2e::support
