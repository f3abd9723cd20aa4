// --json through the real tessaline-cli against tessaline-sim: every command's document checked
// against its schema in docs/json/, and a failure of each cause checked for its exit status and
// its error object, with and without --json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

const char* const k_password = "demo-password-2024";

// A run with a configuration of its own (loading one moves its credentials into the run's
// keyring and rewrites the file).
struct Sim {
    explicit Sim(const std::string& scenario) : sim(scenario_path(scenario), dir) {}

    ProcessResult run(const std::vector<std::string>& args, ConfigOptions options = {}) {
        options.base_url = sim.base_url();
        if (!options.password) options.password = k_password;
        return run_cli(write_config(dir, options, "config-" + std::to_string(++runs) + ".toml"),
                       args);
    }

    TempDir dir;
    SimServer sim;
    int runs = 0;
};

struct DocumentCase {
    std::vector<std::string> args;
    std::string schema;
    // A piece of the scenario's data the document must carry.
    std::string fragment;
};

void expect_documents(const std::vector<DocumentCase>& cases) {
    Sim setup("trading.json");
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult run = setup.run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(json_schema_problems(c.schema, run.out), "") << run.out;
        EXPECT_NE(run.out.find(c.fragment), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("{\"error\""), std::string::npos) << run.err;
    }
}

TEST(JsonOutput, SnapshotCommandsWriteOneDocumentTheirSchemaAccepts) {
    expect_documents({
        {{"--json", "status"}, "status", R"("code": "TSL-PAPER-01")"},
        {{"positions", "--json"}, "positions", R"("timeUtc": "2024-06-10T13:15:00.000Z")"},
        {{"orders", "--json"}, "orders", R"("orderId": "771203")"},
        {{"accounts", "--json"}, "accounts", R"("current": true)"},
        // A symbol without a match still has its entry.
        {{"lookup", "aapl", "zzzz", "--json"}, "lookup", R"("query": "ZZZZ")"},
        {{"locate", "destinations", "--json"}, "locate-destinations", R"("LOCATE-HTB")"},
        {{"locate", "list", "--json"}, "locate-list", R"("status": "Quoted")"},
    });
}

TEST(JsonOutput, RequestsAndWaitsWriteOneDocumentTheirSchemaAccepts) {
    expect_documents({
        {{"locate", "request", "gme", "100", "--json"},
         "locate-request",
         R"("id": "SLR-20240611-000123")"},
        {{"locate", "accept", "SLR-1", "--json"}, "locate-decision", R"("status": "Accepted")"},
        {{"locate", "decline", "SLR-1", "--json"}, "locate-decision", R"("status": "Declined")"},
        // --json wins over -o.
        {{"order-history", "--from", "2024-03-10", "--to", "2024-03-10", "-o", "csv", "--json"},
         "order-history",
         R"("orderChainId")"},
    });
}

struct FailureCase {
    std::string cause;
    std::vector<std::string> args;
    ConfigOptions config;
    // Replaces the configuration file's text when set.
    std::optional<std::string> config_text;
    int json_status;
    std::string kind;
    // Without --json.
    int text_status;
};

TEST(JsonOutput, EachCauseHasItsExitStatusAndErrorObject) {
    Sim setup("demo.json");
    const FailureCase cases[] = {
        {"usage", {"bogus"}, {}, std::nullopt, 2, "UsageError", 2},
        {"usage (option value)", {"-b", "nyse", "status"}, {}, std::nullopt, 2, "UsageError", 1},
        {"missing configuration", {"status"}, {}, "", 3, "ConfigError", 1},
        {"configuration that does not parse", {"status"}, {}, "[broker\n", 3, "ConfigError", 1},
        {"no credentials stored",
         {"status"},
         {.username = std::nullopt, .password = std::nullopt},
         std::nullopt,
         4,
         "ConfigError",
         1},
        {"login refused", {"status"}, {.password = "wrong"}, std::nullopt, 6, "LoginError", 1},
        {"live-account guard",
         {"positions"},
         {.account_id = "1058814"},
         std::nullopt,
         7,
         "LiveAccountGuard",
         1},
    };
    for (const FailureCase& c : cases) {
        // Under wine the credential store is the prefix's Credential Manager, which keeps what
        // earlier runs stored: an empty store cannot be had there.
        if (windows_cli() && c.cause == "no credentials stored") continue;
        for (const bool json : {true, false}) {
            SCOPED_TRACE(c.cause + (json ? " --json" : ""));
            std::vector<std::string> args = c.args;
            if (json) args.insert(args.begin(), "--json");
            ProcessResult run;
            if (c.config_text) {
                const std::string name = "text-" + std::to_string(++setup.runs) + ".toml";
                // An empty text stands for no file at all.
                const auto path = c.config_text->empty() ? setup.dir.path() / name
                                                         : setup.dir.write(name, *c.config_text);
                run = run_cli(path, args);
            } else {
                run = setup.run(args, c.config);
            }
            EXPECT_EQ(run.out, "");
            if (!json) {
                EXPECT_EQ(run.status, c.text_status) << run.err;
                EXPECT_EQ(run.err.find("{\"error\""), std::string::npos) << run.err;
                continue;
            }
            EXPECT_EQ(run.status, c.json_status) << run.err;
            // The error object is the last line; progress lines may come before it.
            const auto err_lines = lines(run.err);
            ASSERT_FALSE(err_lines.empty());
            const std::string& object = err_lines.back();
            EXPECT_EQ(json_schema_problems("error", object), "");
            EXPECT_NE(object.find("\"kind\":\"" + c.kind + "\""), std::string::npos) << object;
            EXPECT_NE(object.find("\"exit_code\":" + std::to_string(c.json_status) + "}"),
                      std::string::npos)
                << object;
        }
    }
}

TEST(JsonOutput, AServerOutOfReachIsAConnectionFailure) {
    TempDir dir;
    // A port that was listening a moment ago and is closed now.
    std::string closed;
    {
        SimServer gone(scenario_path("demo.json"), dir);
        closed = gone.base_url();
        gone.stop();
    }
    // A server whose certificate the program does not trust (only the system's roots).
    SimServer untrusted(scenario_path("demo.json"), dir, {.tls = true});
    for (const std::string& base_url : {closed, untrusted.base_url()}) {
        SCOPED_TRACE(base_url);
        const auto config = write_config(dir, {.base_url = base_url, .password = k_password});
        const ProcessResult run = run_cli(config, {"status", "--json"});
        EXPECT_EQ(run.status, 5) << run.err;
        EXPECT_EQ(run.out, "");
        const auto err_lines = lines(run.err);
        ASSERT_FALSE(err_lines.empty());
        EXPECT_EQ(json_schema_problems("error", err_lines.back()), "");
        EXPECT_NE(err_lines.back().find(R"("kind":"HttpError")"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace tessaline::e2e::support
