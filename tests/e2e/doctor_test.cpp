// `doctor` through the real tessaline-cli against tessaline-sim (plain and TLS) and
// tessaline-tws-sim: the verdict of every check, the exit status with and without --json, and the
// JSON document against its schema.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;

// A port on 127.0.0.1 that nothing listens on: bound, then released.
unsigned short closed_port() {
    // With the address zeroed apart from family and loopback, port 0 lets the kernel choose a free
    // port on bind, and getsockname reads back the one it chose; once the socket is closed nothing
    // listens there, so a connect to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // size is the length passed to bind and, for getsockname, an in-out value the call may update.
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // sin_port is in network byte order; ntohs gives the plain number that goes into the URL or
    // gateway address.
    return ntohs(address.sin_port);
}

// "OK configuration", "FAIL tcp", ... : each text line's status and check name.
std::vector<std::string> text_verdicts(const std::string& out) {
    // The status is everything before the first space, and the name runs from the next non-space
    // to the first colon. For "OK   tws: server version 178" that gives "OK" and "tws", joined as
    // "OK tws", so the padding of the status column does not matter.
    std::vector<std::string> verdicts;
    for (const std::string& line : lines(out)) {
        const auto space = line.find(' ');
        const auto name_start = line.find_first_not_of(' ', space);
        // A line with no colon keeps everything after the status: find returns npos, and substr
        // then takes the rest of the line.
        verdicts.push_back(line.substr(0, space) + " " +
                           line.substr(name_start, line.find(':') - name_start));
    }
    return verdicts;
}

// The same from the JSON document, which must also say ok exactly when nothing failed.
std::vector<std::string> json_verdicts(const std::string& out, bool expect_ok) {
    std::vector<std::string> verdicts;
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    // A document that does not parse gives the single verdict "not JSON", so the comparison fails
    // with the output shown and the walk below never runs.
    if (parser.parse(out).get(document) != simdjson::SUCCESS) return {"not JSON"};
    for (simdjson::dom::element check : document["checks"].get_array()) {
        std::string status(std::string_view(check["status"].get_string()));
        // Statuses are upper-cased, "fail" becoming "FAIL", so the text and JSON forms compare
        // against the same expected strings.
        for (char& c : status) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        verdicts.push_back(status + " " +
                           std::string(std::string_view(check["name"].get_string())));
    }
    // The ok member is checked against expect_ok, which expect_doctor derives from the text exit
    // status: warnings and skips leave it true, and a failure makes it false.
    EXPECT_EQ(bool(document["ok"].get_bool()), expect_ok);
    return verdicts;
}

// Under wine the credential store is the prefix's Credential Manager, which keeps what earlier
// runs stored (a Linux run gets a fresh keyring each time): there the credentials verdict
// depends on which tests ran before, and is left out of the comparison.
std::vector<std::string> comparable(std::vector<std::string> verdicts) {
    // Both the actual and the expected lists are filtered, so the remaining verdicts stay in the
    // same order and are still compared position by position.
    if (windows_cli()) {
        std::erase_if(verdicts,
                      [](const std::string& verdict) { return verdict.ends_with(" credentials"); });
    }
    return verdicts;
}

// One failure gives two different statuses: a refused TCP port gives 1 as text but 5 with --json,
// an untrusted certificate gives 1 and 5, and a missing configuration gives 1 and 3.
struct Expected {
    std::vector<std::string> verdicts;
    int status = 0;       // without --json: 0 or 1
    int json_status = 0;  // with --json: the first failure's cause
};

// Runs doctor in both forms with the configuration `config_name` writes (fresh for each run).
void expect_doctor(const std::function<fs::path(const std::string& name)>& config,
                   const CliRunOptions& options, const Expected& expected) {
    // config is called once per form with a name of its own, so each run loads a file written just
    // for it: text.toml, then json.toml.
    const ProcessResult text = run_cli(config("text.toml"), {"doctor"}, options);
    EXPECT_EQ(comparable(text_verdicts(text.out)), comparable(expected.verdicts))
        << text.out << text.err;
    // The text run is compared with the 0-or-1 status, and the JSON run below with the
    // cause-specific one.
    EXPECT_EQ(text.status, expected.status) << text.err;

    const ProcessResult json = run_cli(config("json.toml"), {"doctor", "--json"}, options);
    // An empty string from json_schema_problems means the document matched the doctor schema;
    // anything else is printed with the output.
    EXPECT_EQ(json_schema_problems("doctor", json.out), "") << json.out;
    EXPECT_EQ(comparable(json_verdicts(json.out, expected.status == 0)),
              comparable(expected.verdicts))
        << json.out;
    EXPECT_EQ(json.status, expected.json_status) << json.err;
    // Even when a check fails, the JSON form reports through its document, and stderr must carry
    // no error object.
    EXPECT_EQ(json.err.find("{\"error\""), std::string::npos) << json.err;
}

// The table below builds cases positionally, so this member order is the order of every
// initializer there.
struct DxtradeCase {
    std::string name;
    bool tls_server = false;
    bool trust_test_ca = false;
    std::string scenario_overrides{};  // members over demo.json; empty: demo.json itself
    // Points the base URL, with an https scheme, at closed_port() instead of the simulator.
    bool refused_port = false;
    // Hands doctor a path under the case's directory that is never written.
    bool missing_config = false;
    // When false, the username is cleared and no password is set, so the file holds neither.
    bool credentials_in_file = true;
    Expected expected;
};

TEST(Doctor, DxtradeChecksGiveOneVerdictEachAndTheExitStatusOfTheFirstFailure) {
    // The verdicts of every case that got as far as a TCP connection, in the order doctor prints
    // them; time-zone always comes last.
    const std::vector<std::string> reached = {"OK configuration", "WARN credentials", "OK base-url",
                                              "OK dns", "OK tcp"};
    // with() completes reached with the checks between tcp and time-zone: with({"OK tls", "OK
    // certificate", "OK clock"}) gives nine verdicts.
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = reached;
        all.insert(all.end(), tail.begin(), tail.end());
        all.push_back("OK time-zone");
        return all;
    };
    // A failed check turns the checks after it into SKIP rather than FAIL: a refused TCP
    // connection skips tls, certificate and clock, and a missing configuration skips the back end
    // as a whole. Over plain HTTP, tls and certificate are skipped while clock still runs.
    const DxtradeCase cases[] = {
        // Credentials still in the file: doctor leaves them there (a normal start moves them).
        {"healthy over TLS",
         true,
         true,
         {},
         false,
         false,
         true,
         {with({"OK tls", "OK certificate", "OK clock"}), 0, 0}},
        {"certificate from a CA the client does not trust",
         true,
         false,
         {},
         false,
         false,
         true,
         {with({"FAIL tls", "SKIP certificate", "SKIP clock"}), 1, 5}},
        {"refused port",
         false,
         false,
         {},
         true,
         false,
         true,
         {{"OK configuration", "WARN credentials", "OK base-url", "OK dns", "FAIL tcp", "SKIP tls",
           "SKIP certificate", "SKIP clock", "OK time-zone"},
          1,
          5}},
        {"server clock 30 s ahead",
         false,
         false,
         R"({"http": {"clock_offset_s": 30}})",
         false,
         false,
         true,
         {with({"SKIP tls", "SKIP certificate", "WARN clock"}), 0, 0}},
        {"server clock 10 min behind",
         false,
         false,
         R"({"http": {"clock_offset_s": -600}})",
         false,
         false,
         true,
         {with({"SKIP tls", "SKIP certificate", "FAIL clock"}), 1, 1}},
        {"no credentials anywhere",
         true,
         true,
         {},
         false,
         false,
         false,
         {{"OK configuration", "FAIL credentials", "OK base-url", "OK dns", "OK tcp", "OK tls",
           "OK certificate", "OK clock", "OK time-zone"},
          1,
          4}},
        {"missing configuration",
         false,
         false,
         {},
         false,
         true,
         true,
         {{"FAIL configuration", "SKIP back-end", "OK time-zone"}, 1, 3}},
    };
    for (const DxtradeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty credential store cannot be had under wine (see comparable()).
        if (windows_cli() && c.name == "no credentials anywhere") continue;
        TempDir dir;
        // Cases without overrides use demo.json as it is; the others write a copy into the case's
        // directory with the override members over it.
        const fs::path scenario = c.scenario_overrides.empty()
                                      ? scenario_path("demo.json")
                                      : write_scenario(dir, "demo.json", c.scenario_overrides);
        // Each case gets its own directory and simulator, so records() below holds that case's
        // requests alone.
        SimServer sim(scenario, dir, SimOptions{.tls = c.tls_server});
        const std::string base_url =
            c.refused_port ? fmt::format("https://127.0.0.1:{}", closed_port()) : sim.base_url();
        // The lambda captures the case, so every file it writes follows the case's flags. For a
        // missing configuration it returns absent-text.toml or absent-json.toml, neither of which
        // exists.
        auto config = [&](const std::string& name) {
            if (c.missing_config) return dir.path() / ("absent-" + name);
            ConfigOptions options{.base_url = base_url};
            if (c.credentials_in_file) {
                options.password = "demo-password-2024";
            } else {
                options.username.reset();
            }
            return write_config(dir, options, name);
        };
        // trust_test_ca sets whether the CLI trusts the test CA, and that is all that separates
        // the healthy TLS case from the untrusted one.
        expect_doctor(config, CliRunOptions{.tls = c.trust_test_ca}, c.expected);
        // Nothing but plain GETs reached the server: no login, no order, no settings write.
        for (const RecordEntry& entry : sim.records()) {
            if (entry.kind == "http") {
                EXPECT_EQ(entry.method + " " + entry.path, "GET /");
            }
        }
    }
}

TEST(Doctor, CertificateCloseToItsExpiryIsAWarning) {
    TempDir dir;
    // The script writes a fresh CA, server certificate and key into certs, given the argument "7";
    // the simulator is handed those files through SimOptions.certs.
    const ProcessResult made =
        run_process({"/bin/bash", (source_dir() / "scripts" / "gen-test-certs").string(),
                     (dir.path() / "certs").string(), "7"});
    ASSERT_EQ(made.status, 0) << made.err;
    const TestCerts certs{dir.path() / "certs" / "ca.pem", dir.path() / "certs" / "server.pem",
                          dir.path() / "certs" / "server.key"};
    SimServer sim(scenario_path("demo.json"), dir, SimOptions{.tls = true, .certs = certs});
    ConfigOptions options{.base_url = sim.base_url()};
    options.password = "demo-password-2024";
    // SSL_CERT_FILE names the generated CA, so the handshake succeeds and only the certificate
    // check warns.
    const ProcessResult run =
        run_cli(write_config(dir, options), {"doctor"},
                CliRunOptions{.environment = {{"SSL_CERT_FILE", certs.ca.string()}}});
    EXPECT_EQ(comparable(text_verdicts(run.out)),
              comparable({"OK configuration", "WARN credentials", "OK base-url", "OK dns", "OK tcp",
                          "OK tls", "WARN certificate", "OK clock", "OK time-zone"}))
        << run.out;
    // The text form gives the warning's reason after the colon, beginning with "expires".
    EXPECT_NE(run.out.find("WARN certificate: expires "), std::string::npos) << run.out;
    // A warning alone leaves the exit status at 0.
    EXPECT_EQ(run.status, 0);
}

// tessaline-tws-sim in the background; the port it chose.
struct TwsSim {
    // The simulator writes the port it chose into tws.port. The constructor polls for that file
    // every 20 ms for at most 60 seconds, then reads the number.
    explicit TwsSim(const TempDir& dir) {
        const fs::path port_file = dir.path() / "tws.port";
        process = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{(binary_dir() / "sim" / "tessaline-tws-sim").string(),
                                     "--scenario", scenario_path("tws-default.json").string(),
                                     "--port-file", port_file.string()},
            (dir.path() / "tws.out").string(), (dir.path() / "tws.err").string());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(port_file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // If the file never appeared or held no number, port ends as 0, and the test checks for
        // that before using it.
        std::ifstream in(port_file);
        in >> port;
    }
    unsigned short port = 0;
    // The simulator's output and errors go to tws.out and tws.err in the test's directory.
    std::unique_ptr<BackgroundProcess> process;
};

TEST(Doctor, IbkrChecksReachTheGatewayAndReadItsServerVersion) {
    TempDir dir;
    TwsSim tws(dir);
    // A zero port means the simulator did not report one in time, and every case below would then
    // test nothing.
    ASSERT_NE(tws.port, 0);
    struct Case {
        std::string name;
        unsigned short port;
        Expected expected;
    } cases[] = {
        {"gateway up",
         tws.port,
         {{"OK configuration", "OK gateway", "OK dns", "OK tcp", "OK tws", "OK time-zone"}, 0, 0}},
        {"refused port",
         closed_port(),
         {{"OK configuration", "OK gateway", "OK dns", "FAIL tcp", "SKIP tws", "OK time-zone"},
          1,
          5}},
    };
    // Both cases share one simulator and directory; the second case overwrites text.toml and
    // json.toml with its own port.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These configurations hold no credentials, and this broker type's verdict lists have no
        // credentials check.
        auto config = [&](const std::string& name) {
            return dir.write(name, fmt::format("[broker]\nbroker_type = \"ibkr\"\n"
                                               "base_url = \"https://unused.example\"\n"
                                               "gateway_address = \"127.0.0.1:{}\"\n"
                                               "client_id = 7\n",
                                               c.port));
        };
        // Default CLI options: no test CA is trusted here.
        expect_doctor(config, {}, c.expected);
    }
    // The handshake's answer is shown.
    const ProcessResult run =
        run_cli(dir.write("up.toml", fmt::format("[broker]\nbroker_type = \"ibkr\"\n"
                                                 "base_url = \"https://unused.example\"\n"
                                                 "gateway_address = \"127.0.0.1:{}\"\n",
                                                 tws.port)),
                {"doctor"});
    // This raw line keeps the status padding that text_verdicts drops, and it shows the server
    // version the handshake returned.
    EXPECT_NE(run.out.find("OK   tws: server version 178"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tessaline::e2e::support
