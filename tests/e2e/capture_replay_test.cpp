// Every capture in tests/fixtures/captures/ served back by `tessaline-sim --replay`: the account
// views of the real tessaline-cli against it print exactly the output recorded in the file.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;

struct Fixture {
    // The account the capture was made with, when its configuration named one.
    std::optional<std::string> account;
    // Command -> its recorded standard output.
    std::map<std::string, std::string> expected;
};

Fixture read_fixture(const fs::path& path) {
    Fixture fixture;
    std::ifstream in(path, std::ios::binary);
    simdjson::dom::parser parser;
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        simdjson::dom::element record;
        if (parser.parse(line).get(record) != simdjson::SUCCESS) continue;
        std::string_view text;
        if (first) {
            if (record["account"].get_string().get(text) == simdjson::SUCCESS)
                fixture.account = std::string(text);
            continue;
        }
        std::string_view kind;
        std::string_view command;
        if (record["kind"].get_string().get(kind) == simdjson::SUCCESS && kind == "expected" &&
            record["command"].get_string().get(command) == simdjson::SUCCESS &&
            record["stdout"].get_string().get(text) == simdjson::SUCCESS)
            fixture.expected[std::string(command)] = std::string(text);
    }
    return fixture;
}

std::vector<fs::path> captures() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(source_dir() / "tests/fixtures/captures"))
        if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CaptureReplay, AccountViewsPrintTheRecordedOutput) {
    const auto files = captures();
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Fixture fixture = read_fixture(file);
        TempDir dir;
        SimServer sim(file, dir, {.replay = true});
        // The replay takes any login; a capture of a live account replays as one.
        const auto config = write_config(dir, {.base_url = sim.base_url(),
                                               .password = "replay",
                                               .account_id = fixture.account,
                                               .allow_live = true});
        for (const std::string command : {"status", "positions", "orders"}) {
            SCOPED_TRACE(command);
            const auto expected = fixture.expected.find(command);
            ASSERT_NE(expected, fixture.expected.end()) << "no expected output recorded";
            const ProcessResult run = run_cli(config, {command});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, expected->second) << run.err;
        }
    }
}

}  // namespace
}  // namespace tessaline::e2e::support
