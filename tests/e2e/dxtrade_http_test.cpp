// The DXtrade HTTP transport through the real tessaline-cli against tessaline-sim: redirects
// never take a request off the configured server, a state-changing request without an answer is
// sent once, and an answer's decoded size is capped.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

using ::testing::HasSubstr;

const char* const k_password = "demo-password-2024";

std::size_t http_requests(const SimServer& sim) {
    std::size_t count = 0;
    for (const auto& entry : sim.records()) count += entry.kind == "http" ? 1 : 0;
    return count;
}

// A redirect answer is never followed to another host, nor by an API call at all: the login
// page's redirect to another host, the login's 307 to another port (which would re-send the
// password there) and a REST call's 302 to the login page (which would end as a success) each
// fail, naming the status and where it pointed; the other server hears nothing.
TEST(DxtradeHttp, RedirectsDoNotLeaveTheServer) {
    TempDir other_dir;
    SimServer other(scenario_path("demo.json"), other_dir);
    const std::string other_port = std::to_string(other.port());
    const struct Case {
        std::string name;
        std::string path;
        int status;
        std::string location;
        std::vector<std::string> args;
    } cases[] = {
        {"login page", "/", 302, "http://localhost:" + other_port + "/", {"status"}},
        {"login",
         "/api/auth/login",
         307,
         "http://127.0.0.1:" + other_port + "/api/auth/login",
         {"status"}},
        {"REST call", "/api/shortlocate/accept", 302, "/", {"locate", "accept", "SLR-1"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        SimServer sim(
            write_scenario(dir, "trading.json",
                           fmt::format(R"({{"http": {{"redirects": {{"{}": {{"status": {}, )"
                                       R"("location": "{}"}}}}}}}})",
                                       c.path, c.status, c.location)),
            dir);
        const auto config = write_config(dir, {.base_url = sim.base_url(), .password = k_password});

        const ProcessResult run = run_cli(config, c.args);

        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
        const std::string target = c.location == "/" ? sim.base_url() + "/" : c.location;
        EXPECT_THAT(run.err, HasSubstr(std::to_string(c.status))) << c.name;
        EXPECT_THAT(run.err, HasSubstr("Location: " + target + ", not followed")) << c.name;
        EXPECT_EQ(requests_to(sim.records(), c.path).size(), 1u) << c.name;
    }
    EXPECT_EQ(http_requests(other), 0u);
}

// A locate accept whose connection ends without an answer is not sent again; the command fails
// saying the outcome is unknown and naming the locate.
TEST(DxtradeHttp, AnUnansweredLocateAcceptIsSentOnce) {
    TempDir dir;
    SimServer sim(
        write_scenario(dir, "trading.json", R"({"http": {"drop": ["/api/shortlocate/accept"]}})"),
        dir);
    const auto config = write_config(dir, {.base_url = sim.base_url(), .password = k_password});

    const ProcessResult run = run_cli(config, {"locate", "accept", "SLR-77"});

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("outcome unknown"));
    EXPECT_THAT(run.err, HasSubstr("SLR-77"));
    EXPECT_EQ(requests_to(sim.records(), "/api/shortlocate/accept").size(), 1u);
}

// A 300 KB gzip answer that decodes to 300 MiB stops at the cap, under an address-space limit
// that leaves no room for the whole body and a copy: a clear error, no abort. wine reserves far
// more address space than the limit for itself, so the Windows program runs without it.
TEST(DxtradeHttp, AnAnswerLargerThanTheCapFailsCleanly) {
    TempDir dir;
    SimServer sim(write_scenario(dir, "demo.json",
                                 R"({"http": {"gzip_zeros_mib": {"/api/auth/login": 300}}})"),
                  dir);
    const auto config = write_config(dir, {.base_url = sim.base_url(), .password = k_password});

    std::vector<std::string> limit = {"prlimit", "--as=1073741824"};
    if (windows_cli()) limit.clear();
    const ProcessResult run = run_cli(config, {"status"}, {.launcher = limit});

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err,
                HasSubstr("Connection failed: HTTP error: error sending request for url (" +
                          sim.base_url() + "/api/auth/login): answer larger than 256 MiB"));
}

}  // namespace
}  // namespace tessaline::e2e::support
