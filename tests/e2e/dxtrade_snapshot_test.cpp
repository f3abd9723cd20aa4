// The account views through the real tessaline-cli against tessaline-sim, over HTTP and TLS,
// and with the push channel framed in every way the server may frame it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

const std::string k_paper_status = join_lines({
    "=== Account Status ===",
    "Account:  1058813 (TSL-PAPER-01)",
    "Type:     Paper",
    "Currency: USD",
    "",
    "--- Metrics ---",
    "Equity:             104235.87",
    "Cash Balance:        98750.12",
    "Available Funds:    187420.50",
    "Open P&L:             1485.75",
    "Initial Margin:      12500.00",
    "",
    "Positions: 3",
    "Orders:    3",
});

// The second position has no symbol and gets MSFT from the instruments; the third matches no
// instrument and shows its position code.
const std::string k_paper_positions = join_lines({
    "Symbol          Qty         Cost   Cost Basis",
    "----------------------------------------------",
    "AAPL          150.0     28312.50       188.75",
    "MSFT           40.0     16820.00       420.50",
    "SPY-SHORT     -25.0    -13250.75       530.03",
});

// Sides come from the signed quantity, GME's symbol from its instruments map; it has no legs.
const std::string k_paper_orders = join_lines({
    "Symbol       Side     Type      Qty      Price     Status",
    "---------------------------------------------------------",
    "AAPL          BUY    LIMIT    100.0     185.50    WORKING",
    "TSLA         SELL     STOP     50.0     230.25    WORKING",
    "GME           BUY   MARKET      0.0       0.00 PENDING_NEW",
});

const std::string k_accounts = join_lines({
    "=== Accounts ===",
    "  1058813 (TSL-PAPER-01) - Paper STOCK, OPTION *",
    "  1058814 (TSL-LIVE-01) - Live STOCK",
});

struct ViewCase {
    std::string name;
    bool tls;
    std::string command;
    const std::string* expected;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class AccountViews : public ::testing::TestWithParam<ViewCase> {};

TEST_P(AccountViews, PrintsTheSnapshotOfTheCurrentAccount) {
    const ViewCase& c = GetParam();
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir, {.tls = c.tls});
    const auto config =
        write_config(dir, {.base_url = sim.base_url(), .password = "demo-password-2024"});

    const ProcessResult run = run_cli(config, {c.command}, {.tls = c.tls});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, *c.expected);
    EXPECT_EQ(count_line(run.err, "Connecting to " + sim.base_url() + " (Dxtrade)..."), 1u)
        << run.err;
    EXPECT_EQ(run.err.find("demo-password-2024"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Dxtrade, AccountViews,
    ::testing::Values(ViewCase{"HttpStatus", false, "status", &k_paper_status},
                      ViewCase{"HttpPositions", false, "positions", &k_paper_positions},
                      ViewCase{"HttpOrders", false, "orders", &k_paper_orders},
                      ViewCase{"HttpAccounts", false, "accounts", &k_accounts},
                      ViewCase{"TlsStatus", true, "status", &k_paper_status},
                      ViewCase{"TlsPositions", true, "positions", &k_paper_positions},
                      ViewCase{"TlsOrders", true, "orders", &k_paper_orders},
                      ViewCase{"TlsAccounts", true, "accounts", &k_accounts}),
    [](const auto& info) { return info.param.name; });

// The Windows zip as a user gets it: unpacked into an empty folder and run under wine from a
// fresh prefix (nothing stored, no other program's files) against the simulator over TLS.
// Runs when TESSALINE_E2E_WINDOWS_ZIP names the zip (scripts/test --windows).
TEST(WindowsZip, UnpackedProgramShowsTheStatus) {
    const char* zip = std::getenv("TESSALINE_E2E_WINDOWS_ZIP");
    if (zip == nullptr || *zip == '\0') GTEST_SKIP() << "TESSALINE_E2E_WINDOWS_ZIP not set";
    TempDir dir;
    RunOptions unpack;
    unpack.working_directory = dir.path().string();
    const ProcessResult unpacked =
        run_process({"/usr/bin/env", "cmake", "-E", "tar", "xf", zip}, unpack);
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const std::filesystem::path folder =
        std::filesystem::path(dir.path()) / std::filesystem::path(zip).stem();
    ASSERT_TRUE(std::filesystem::exists(folder / "tzdata" / "windowsZones.xml"));
    ASSERT_TRUE(std::filesystem::exists(folder / "config.example.toml"));
    ASSERT_TRUE(std::filesystem::exists(folder / "README.txt"));

    SimServer sim(scenario_path("demo.json"), dir, {.tls = true});
    const auto config =
        write_config(dir, {.base_url = sim.base_url(), .password = "demo-password-2024"});
    RunOptions options;
    options.environment["WINEPREFIX"] = (dir.path() / "wine-prefix").string();
    options.environment["WINEDEBUG"] = "-all";
    options.environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    options.environment["SSL_CERT_FILE"] = test_certs().ca.string();
    options.environment["TESSALINE_DEBUG"] = std::nullopt;
    options.timeout = std::chrono::seconds(240);
    const ProcessResult run = run_process(
        {wine_program(), (folder / "tessaline-cli.exe").string(), "-c", config.string(), "status"},
        options);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, k_paper_status);
    run_process({"/usr/bin/env", "wineserver", "-k"}, options);
}

struct FramingCase {
    std::string name;
    std::string push_knobs;  // JSON object text
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class PushFraming : public ::testing::TestWithParam<FramingCase> {};

// However the server cuts or glues its frames, and whatever junk it puts between messages, the
// snapshot comes out whole.
TEST_P(PushFraming, DeliversEveryMessage) {
    const FramingCase& c = GetParam();
    TempDir dir;
    SimServer sim(write_scenario(dir, "demo.json", "{\"push\":" + c.push_knobs + "}"), dir);
    const auto config =
        write_config(dir, {.base_url = sim.base_url(), .password = "demo-password-2024"});

    const ProcessResult run = run_cli(config, {"orders"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, k_paper_orders);
}

INSTANTIATE_TEST_SUITE_P(
    Dxtrade, PushFraming,
    ::testing::Values(
        FramingCase{"GarbagePieces", R"({"garbage":true})"},
        FramingCase{"GluedMessages", R"({"framing":"glued"})"},
        FramingCase{"GluedWithGarbage", R"({"framing":"glued","garbage":true})"},
        FramingCase{"FragmentedFrames", R"({"framing":"fragmented","fragment_size":7})"},
        FramingCase{"SlowServer", R"({"initial_delay_ms":300,"message_delay_ms":50})"}),
    [](const auto& info) { return info.param.name; });

struct OversizedCase {
    std::string name;
    std::string type;
    std::string command;
    const std::string* expected;
};

void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }

class OversizedArrays : public ::testing::TestWithParam<OversizedCase> {};

// An 8 MB body of zeros claims four million records: memory for that claim would overrun the
// address-space limit before the first element fails to decode. The message is dropped like any
// undecodable one and the snapshot's own data stands.
TEST_P(OversizedArrays, AreDroppedWithinAnAddressSpaceLimit) {
    const OversizedCase& c = GetParam();
    TempDir dir;
    std::string zeros = "0";
    zeros.reserve(8 << 20);
    while (zeros.size() < (8 << 20) - 2) zeros += ",0";
    const std::string message =
        R"({\"type\":\")" + c.type + R"(\",\"accountId\":\"1058813\",\"body\":[)" + zeros + "]}";
    SimServer sim(write_scenario(dir, "demo.json", R"({"extra_messages":[")" + message + R"("]})"),
                  dir);
    const auto config =
        write_config(dir, {.base_url = sim.base_url(), .password = "demo-password-2024"});

    // wine reserves far more address space than the limit for itself, so the Windows program
    // runs without it.
    std::vector<std::string> limit = {"prlimit", "--as=1073741824"};
    if (windows_cli()) limit.clear();
    const ProcessResult run = run_cli(config, {c.command}, {.launcher = limit});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dxtrade, OversizedArrays,
    ::testing::Values(OversizedCase{"Orders", "ORDERS", "orders", &k_paper_orders},
                      OversizedCase{"Positions", "POSITIONS", "positions", &k_paper_positions}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaline::e2e::support
