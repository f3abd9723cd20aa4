// `tessaline-cli capture` against the simulators: what the file holds, that no secret the
// program met survives in it in any form, that it is the user's alone, and that a file already
// there is left alone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/tws_sim.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ways a value may be written into the file: as it is, JSON-escaped (with "/" as it is and
// as "\/"), percent-encoded.
std::vector<std::string> written_forms(const std::string& value) {
    std::string json;
    std::string json_slash;
    std::string percent;
    for (const char c : value) {
        const std::string escaped = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : std::string(1, c);
        json += escaped;
        json_slash += c == '/' ? "\\/" : escaped;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
            c == '~')
            percent += c;
        else
            percent += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return {value, json, json_slash, percent};
}

// Every line parses; the first is the header.
std::vector<std::string> check_lines(const std::string& text) {
    std::vector<std::string> result = lines(text);
    simdjson::dom::parser parser;
    for (const std::string& line : result) {
        simdjson::dom::element record;
        EXPECT_EQ(parser.parse(line).get(record), simdjson::SUCCESS) << line;
    }
    return result;
}

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

constexpr const char* k_user = "jane.trader";
constexpr const char* k_password = "Pw/s3cr%t&x+y";
constexpr const char* k_csrf = "c5rf/t0k+en&1";
constexpr const char* k_tracking = "1b4e28ba-2fa1-41d2-883f-0e1d4b1e2f3a";
constexpr const char* k_email = "jane.doe+desk@broker-mail.example.com";

TEST(Capture, NoSecretSurvivesAnywhereInTheFile) {
    TempDir dir;
    const auto scenario =
        write_scenario(dir, "demo.json",
                       fmt::format(R"({{"credentials": {{"username": "{}", "password": "{}"}},
                        "csrf_token": "{}",
                        "push": {{"tracking_id": "{}"}},
                        "extra_messages": [{{"type": "NOTICE",
                                             "body": {{"text": "Questions? Write to {}"}}}}]}})",
                                   k_user, k_password, k_csrf, k_tracking, k_email));
    SimServer sim(scenario, dir);
    const auto config =
        write_config(dir, {.base_url = sim.base_url(), .username = k_user, .password = k_password});
    const fs::path out = dir.path() / "capture.jsonl";

    // As the program is given the path (a Windows one under wine).
    const std::string out_arg = windows_cli() ? windows_path(out) : out.string();
    const ProcessResult run = run_cli(config, {"capture", "--out", out_arg, "--seconds", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.err, fmt::format("Capture written to {}: ", out_arg))) << run.err;

    // The Windows build restricts the file by its DACL, which wine does not show as a mode.
    if (!windows_cli()) {
        struct stat status {};
        ASSERT_EQ(::stat(out.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }

    const std::string text = read_text(out);
    const auto file_lines = check_lines(text);
    ASSERT_GT(file_lines.size(), 5u);
    EXPECT_TRUE(file_lines[0].starts_with(
        R"({"format":"tessaline-capture","version":1,"backend":"dxtrade",)"));
    EXPECT_TRUE(has(text, R"("kind":"push_in")"));
    EXPECT_TRUE(has(text, R"("kind":"http","method":"POST","path":"/api/auth/login")"));
    EXPECT_TRUE(has(text, "Questions? Write to EMAIL-1"));

    // Every value the program met: the configured ones, what the server handed out, and the
    // cookie values as the program sent them back.
    std::vector<std::string> secrets = {k_user,     k_password,     k_csrf,
                                        k_tracking, k_email,        "1058813",
                                        "1058814",  "TSL-PAPER-01", "TSL-LIVE-01"};
    for (const RecordEntry& entry : sim.records()) {
        std::string cookies = entry.header("Cookie").value_or("");
        while (!cookies.empty()) {
            const auto end = cookies.find("; ");
            const std::string pair = cookies.substr(0, end);
            cookies = end == std::string::npos ? "" : cookies.substr(end + 2);
            const std::string value = pair.substr(pair.find('=') + 1);
            if (value.size() >= 3) secrets.push_back(value);
        }
    }
    ASSERT_GT(secrets.size(), 10u);
    for (const std::string& secret : secrets) {
        for (const std::string& form : written_forms(secret))
            EXPECT_FALSE(has(text, form)) << secret << " as " << form;
    }

    // The two accounts keep two stand-ins, the same wherever they stand.
    EXPECT_TRUE(has(text, R"(\"availableAccounts\":[{\"id\":\"ACCOUNT-2\")")) << text;
    EXPECT_TRUE(has(text, R"({\"id\":\"ACCOUNT-1\",\"accountCode\":\"ACCOUNT-CODE-2\")"));
    EXPECT_TRUE(has(text, "/api/accounts/switch?accountId=ACCOUNT-2"));

    // A file already there is never overwritten.
    const ProcessResult again = run_cli(config, {"capture", "--out", out_arg, "--seconds", "1"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(
        has(again.err, fmt::format("Cannot write the capture to {}: it already exists", out_arg)))
        << again.err;
    EXPECT_EQ(read_text(out), text);
}

TEST(Capture, RecordsTheTwsMessagesWithTheManagedAccountsReplaced) {
    TempDir dir;
    TwsSim tws("tws-default.json", dir);
    const auto config = dir.write(
        "config.toml", fmt::format("[broker]\nbroker_type = \"ibkr\"\nbase_url = "
                                   "\"https://unused.example\"\ngateway_address = \"{}\"\n",
                                   tws.address()));
    const fs::path out = dir.path() / "tws.jsonl";
    const ProcessResult run =
        run_cli(config, {"capture", "--out", windows_cli() ? windows_path(out) : out.string(),
                         "--seconds", "1", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json_schema_problems("capture", run.out), "") << run.out;

    const std::string text = read_text(out);
    check_lines(text);
    EXPECT_TRUE(has(text, R"("backend":"ibkr")"));
    EXPECT_TRUE(has(text, R"("kind":"tws_out","fields":["71","2","2001","",""]})")) << text;
    EXPECT_TRUE(has(text, R"("fields":["15","1","ACCOUNT-1,ACCOUNT-2",""])")) << text;
    for (const std::string account : {"DU1234567", "DU7654321"})
        EXPECT_FALSE(has(text, account)) << text;
}

}  // namespace
}  // namespace tessaline::e2e::support
