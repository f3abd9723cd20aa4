/*
 * Tests the configuration loader end to end. load_config reads a TOML file from a given path, or
 * from a directory found through an injected environment lookup, and parses it into a Config
 * filled with defaults. When the file holds a complete username and password pair, it moves them
 * into a credential store and rewrites the file without them. ConfigFileTest gives each test its
 * own temporary directory and loads through an in-memory store whose recorded calls show whether
 * migration ran. parse_config and serialize_config are also driven directly for error texts and
 * round trips, and replace_file_text for the mode of new files.
 */
#include "core/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/config/config_file.h"
#include "tests/config/memory_credential_store.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::MemoryCredentialStore;
using ::testing::Not;
using ::testing::StartsWith;

// Builds an EnvironmentLookup from a fixed map, so path resolution never reads the real process
// environment. A name absent from the map yields nullopt, which is distinct from a name mapped to
// an empty string; the lookup-order cases rely on both.
EnvironmentLookup fake_environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// A fresh directory per test, removed afterwards.
class ConfigFileTest : public ::testing::Test {
  protected:
    // The process id plus a counter that only increases keeps directory names distinct across
    // tests in one run and across test processes running at once. remove_all first clears anything
    // left behind by an earlier run that had the same id.
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() / ("tessaline-config-test-" + std::to_string(::getpid()) +
                                            "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps the bytes on disk exactly as given, with no newline translation on
    // Windows. The stream is a temporary, so it is flushed and closed before the path is returned
    // and loaded.
    std::string write(const std::string& text, const std::string& name = "config.toml") {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Reads a file back byte for byte, so rewritten configs can be compared exactly against
    // expected text.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    // Loads with an empty environment, so only the explicit path counts. The fixture's store is
    // used so that each test can inspect the credential calls made.
    Result<Config> load(const std::string& path) {
        return load_config(path, store_, fake_environment({}));
    }

    fs::path dir_;
    // Records each read and store as text such as "store username" in calls, keeps stored values
    // in entries, and fails stores listed in store_failures.
    MemoryCredentialStore store_;
};

// --- Defaults and values ------------------------------------------------------------------------

TEST_F(ConfigFileTest, MinimalFileGetsEveryDefault) {
    // Only the required broker.base_url is given, so every other field must come from defaults,
    // including the broker type and the six default hotkeys below.
    auto config = load(write("[broker]\nbase_url = \"https://dx.example\"\n"));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->broker.broker_type, BrokerType::Dxtrade);
    EXPECT_EQ(config->broker.base_url, "https://dx.example");
    EXPECT_FALSE(config->broker.gateway_address);
    EXPECT_FALSE(config->broker.client_id);
    EXPECT_FALSE(config->account.id);
    EXPECT_FALSE(config->account.allow_live);
    EXPECT_EQ(config->tui.refresh_ms, 100u);
    EXPECT_FALSE(config->tui.debug_log);
    EXPECT_FALSE(config->theme);
    // Each binding is key, action, optional quantity and optional price offset, matching the
    // [[hotkeys]] keys read in the next test. Order matters because the vectors are compared
    // element by element.
    const std::vector<HotkeyBinding> expected = {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(config->hotkeys, expected);
}

TEST_F(ConfigFileTest, ReadsEveryKeyAndIgnoresUnknownOnes) {
    // Covers the edges of each range: client_id is the smallest 32-bit signed integer, and
    // refresh_ms needs more than 32 bits. Unknown keys at the top level, inside tables and inside
    // a hotkey are ignored, and so is an unknown table. The integer quantity 3 is read as the
    // number 3.0.
    auto config = load(write(R"(theme = "dark"
mystery = 1

[broker]
broker_type = "ibkr"
base_url = "unused"
gateway_address = "10.0.0.2:4001"
client_id = -2147483648
extra = "ignored"

[account]
id = "U123"
allow_live = true

[tui]
refresh_ms = 18446744073
debug_log = "/tmp/tui.log"

[[hotkeys]]
key = "Ctrl+B"
action = "market_buy"
quantity = 3
price_offset = -0.25
note = "ignored"

[unknown_table]
x = 1
)"));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(config->broker.base_url, "unused");
    EXPECT_EQ(config->broker.gateway_address, "10.0.0.2:4001");
    EXPECT_EQ(config->broker.client_id, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(config->account.id, "U123");
    EXPECT_TRUE(config->account.allow_live);
    EXPECT_EQ(config->tui.refresh_ms, 18446744073u);
    EXPECT_EQ(config->tui.debug_log, "/tmp/tui.log");
    EXPECT_EQ(config->theme, "dark");
    const std::vector<HotkeyBinding> expected = {{"Ctrl+B", "market_buy", 3.0, -0.25}};
    EXPECT_EQ(config->hotkeys, expected);
}

TEST_F(ConfigFileTest, EmptyHotkeyListStaysEmpty) {
    // An explicit empty array stays empty rather than being replaced by the defaults, which apply
    // only when the key is absent.
    auto config = load(write("hotkeys = []\n[broker]\nbase_url = \"u\"\n"));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_TRUE(config->hotkeys.empty());
}

TEST_F(ConfigFileTest, ExampleFileLoadsAsTheDefaults) {
    // TESSALINE_SOURCE_DIR is a string literal joined to the path by adjacent-literal
    // concatenation. The example file must load to the defaults and cause no credential store
    // call.
    auto config = load(TESSALINE_SOURCE_DIR "/config.example.toml");
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->broker.broker_type, BrokerType::Dxtrade);
    EXPECT_FALSE(config->account.allow_live);
    EXPECT_EQ(config->tui.refresh_ms, 100u);
    EXPECT_EQ(config->hotkeys, default_hotkeys());
    EXPECT_TRUE(store_.calls.empty());
}

TEST(BrokerTypeTest, DebugNames) {
    EXPECT_STREQ(debug_name(BrokerType::Dxtrade), "Dxtrade");
    EXPECT_STREQ(debug_name(BrokerType::Ibkr), "Ibkr");
}

// --- Parse errors ------------------------------------------------------------------------------

struct ParseErrorCase {
    // Used as the test-name suffix by the generator below, so each value must be a unique
    // identifier.
    const char* name;
    const char* text;
    const char* detail;  // expected part of the text after "Failed to parse {path}: "
};

// Reuses the temporary-directory fixture, so each parameter writes and loads a real file.
class ParseErrorTest : public ConfigFileTest,
                       public ::testing::WithParamInterface<ParseErrorCase> {};

// Every parse failure is a ConfigError whose text starts with the path. The store is never called,
// so a failing file never reaches migration.
TEST_P(ParseErrorTest, FailsWithPathAndDetail) {
    const std::string path = write(GetParam().text);
    auto config = load(path);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind(), BrokerError::Kind::ConfigError);
    EXPECT_THAT(config.error().text(), StartsWith("Failed to parse " + path + ": "));
    EXPECT_THAT(config.error().text(), HasSubstr(GetParam().detail));
    EXPECT_TRUE(store_.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseErrorTest,
    ::testing::Values(
        ParseErrorCase{"NoBrokerTable", "theme = \"x\"\n", "missing table `broker`"},
        ParseErrorCase{"NoBaseUrl", "[broker]\nbroker_type = \"dxtrade\"\n",
                       "missing key `broker.base_url` (line 1, column 1)"},
        ParseErrorCase{"IbkrStillNeedsBaseUrl", "[broker]\nbroker_type = \"ibkr\"\n",
                       "missing key `broker.base_url`"},
        ParseErrorCase{"BrokerTypeWrongCase",
                       "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n",
                       "`broker.broker_type`: \"IBKR\", expected \"dxtrade\" or \"ibkr\" (line 2"},
        ParseErrorCase{"BrokerNotATable", "broker = \"dxtrade\"\n",
                       "`broker`: expected a table, found a string (line 1"},
        ParseErrorCase{"DuplicateKey", "[broker]\nbase_url = \"a\"\nbase_url = \"b\"\n",
                       "cannot redefine existing string 'base_url' (line 3"},
        ParseErrorCase{"DuplicateTable", "[broker]\nbase_url = \"a\"\n[broker]\n",
                       "cannot redefine existing table 'broker' (line 3"},
        ParseErrorCase{"ClientIdTooLarge", "[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
                       "`broker.client_id`: 2147483648 is not a 32-bit signed integer (line 3"},
        ParseErrorCase{"ClientIdText", "[broker]\nbase_url = \"u\"\nclient_id = \"7\"\n",
                       "`broker.client_id`: expected a 32-bit signed integer, found a string"},
        ParseErrorCase{"BaseUrlNumber", "[broker]\nbase_url = 5\n",
                       "`broker.base_url`: expected a string, found an integer (line 2"},
        ParseErrorCase{"UsernameNumber", "[broker]\nbase_url = \"u\"\nusername = 1\n",
                       "`broker.username`: expected a string"},
        ParseErrorCase{"AllowLiveText",
                       "[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
                       "`account.allow_live`: expected a boolean, found a string (line 4"},
        ParseErrorCase{"RefreshNegative", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
                       "`tui.refresh_ms`: -1 is not an unsigned integer (line 4"},
        ParseErrorCase{"RefreshFloat", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = 1.5\n",
                       "`tui.refresh_ms`: expected an unsigned integer, found a float"},
        ParseErrorCase{"QuantityLimitZero",
                       "[broker]\nbase_url = \"u\"\n[tui]\nmax_order_quantity = 0\n",
                       "`tui.max_order_quantity`: 0 is not a number above 0 (line 4"},
        ParseErrorCase{"NotionalLimitInfinite",
                       "[broker]\nbase_url = \"u\"\n[tui]\nmax_order_notional = inf\n",
                       "`tui.max_order_notional`: inf is not a number above 0 (line 4"},
        ParseErrorCase{"DeviationAboveOne",
                       "[broker]\nbase_url = \"u\"\n[tui]\nmax_price_deviation = 5\n",
                       "`tui.max_price_deviation`: 5 is not a number above 0 and at most 1"},
        ParseErrorCase{"DeviationText",
                       "[broker]\nbase_url = \"u\"\n[tui]\nmax_price_deviation = \"5%\"\n",
                       "`tui.max_price_deviation`: expected a number, found a string"},
        ParseErrorCase{"QuoteAgeZero", "[broker]\nbase_url = \"u\"\n[tui]\nmax_quote_age_ms = 0\n",
                       "`tui.max_quote_age_ms`: 0 is not a positive integer (line 4"},
        ParseErrorCase{"ThemeNumber", "theme = 3\n[broker]\nbase_url = \"u\"\n",
                       "`theme`: expected a string, found an integer (line 1"},
        ParseErrorCase{"HotkeysNotArray", "hotkeys = 1\n[broker]\nbase_url = \"u\"\n",
                       "`hotkeys`: expected an array of tables"},
        ParseErrorCase{"HotkeyNotTable", "hotkeys = [1]\n[broker]\nbase_url = \"u\"\n",
                       "`hotkeys[0]`: expected a table, found an integer"},
        ParseErrorCase{"HotkeyWithoutAction",
                       "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"A\"\n",
                       "missing key `hotkeys[0].action` (line 3"},
        ParseErrorCase{"HotkeyQuantityText",
                       "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"A\"\naction = \"b\"\n"
                       "quantity = \"one\"\n",
                       "`hotkeys[0].quantity`: expected a number, found a string (line 6"},
        ParseErrorCase{"Syntax", "[broker\nbase_url = \"u\"\n", "(line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A syntax error inside a credential value must not echo the value. The message names the key and
// location instead, whatever the key's case, quoting or dotted form.
TEST(ParseConfigTest, SyntaxErrorsNearCredentialsNameTheKeyNotTheValue) {
    struct Case {
        const char* text;
        const char* secret;
        const char* detail;  // expected part of the error
    };
    // The cases cover a bare word, an unterminated string, a bad escape, an unterminated
    // multi-line string, an inline table with a capitalised key, a quoted key, and a dotted key
    // whose value begins like true.
    const Case cases[] = {
        {"[broker]\nbase_url = \"u\"\npassword = falcon99\n", "falcon99",
         "the value of `password` is not valid TOML (line 3, column "},
        {"[broker]\nbase_url = \"u\"\nusername = trader7\n", "trader7",
         "the value of `username` is not valid TOML (line 3, column "},
        {"[broker]\nbase_url = \"u\"\npassword = \"falcon99\n", "falcon99", "`password`"},
        {"[broker]\nbase_url = \"u\"\npassword = \"fal\\qcon99\"\n", "fal\\qcon99", "`password`"},
        {"[broker]\nbase_url = \"u\"\npassword = \"\"\"falcon\nfalkon77\\q", "falkon77",
         "`password`"},
        {"broker = { base_url = \"u\", Password = falcon99 }\n", "falcon99", "`Password`"},
        {"[broker]\n\"password\" = falcon99\n", "falcon99", "`password` is not valid TOML (line 2"},
        {"broker.password = true99\n", "true99", "`password` is not valid TOML (line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto config = parse_config(c.text);
        ASSERT_FALSE(config);
        EXPECT_THAT(config.error(), HasSubstr(c.detail));
        const std::string_view secret = c.secret;
        // Checks every 3-character window of the secret. For falcon99, eight characters long, i
        // runs from 0 to 5 and rejects fal, alc, lco, con, on9 and n99, so even a partial echo
        // fails.
        for (std::size_t i = 0; i + 3 <= secret.size(); ++i) {
            EXPECT_THAT(config.error(), Not(HasSubstr(std::string(secret.substr(i, 3)))));
        }
    }
    // Elsewhere the parser's own message is kept.
    auto other = parse_config("[broker]\nbase_url = \"u\"\ntheme = falcon99\n");
    // For a key that is not a credential, theme, the parser's own message quoting the value is
    // kept, as the leading f of falcon99 shows.
    ASSERT_FALSE(other);
    EXPECT_THAT(other.error(), HasSubstr("saw 'f"));
}

// --- File errors and location ------------------------------------------------------------------

TEST_F(ConfigFileTest, MissingFileNamesThePathTwice) {
    const std::string path = (dir_ / "absent.toml").string();
    auto config = load(path);
    ASSERT_FALSE(config);
    // The path appears twice: once as the missing file, and once as where to copy the example.
    EXPECT_EQ(config.error().text(),
              "Config file not found: " + path + ". Copy config.example.toml to " + path);
    // display() prefixes the kind to the same text.
    EXPECT_EQ(config.error().display(), "config error: " + config.error().text());
}

TEST_F(ConfigFileTest, UnreadableFileIsAReadError) {
    // A directory exists at the path but cannot be read as a file, so this reaches the
    // read-failure branch rather than not-found.
    const std::string path = (dir_ / "sub").string();
    fs::create_directory(path);
    auto config = load(path);
    ASSERT_FALSE(config);
#ifdef _WIN32
    // The system's own text (access denied) follows.
    EXPECT_THAT(config.error().text(), StartsWith("Failed to read " + path + ": "));
#else
    // On POSIX the system's error text is appended verbatim after the path.
    EXPECT_EQ(config.error().text(), "Failed to read " + path + ": Is a directory");
#endif
}

TEST_F(ConfigFileTest, InvalidUtf8IsAReadError) {
    // The 0xFF byte makes the file invalid UTF-8. It is rejected while reading, before any TOML
    // parsing, so the text says read rather than parse.
    const std::string path = write("[broker]\nbase_url = \"\xff\"\n");
    auto config = load(path);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(),
              "Failed to read " + path + ": stream did not contain valid UTF-8");
}

TEST_F(ConfigFileTest, WithoutPathLoadsFromTheConfigDirectory) {
    fs::create_directories(dir_ / "tessaline");
    write("[broker]\nbase_url = \"from-appdata\"\n", "tessaline/config.toml");
    // With no path, the file is looked up as tessaline/config.toml under the directory the
    // environment names. Setting APPDATA makes the first lookup apply on every platform.
    auto config = load_config(std::nullopt, store_, fake_environment({{"APPDATA", dir_.string()}}));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->broker.base_url, "from-appdata");
}

// With no usable variable, default_config_path fails, and load_config passes that error text on
// unchanged.
TEST(DefaultConfigPathTest, NoDirectoryIsAnError) {
    auto path = default_config_path(fake_environment({}));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), BrokerError::config("Cannot determine APPDATA directory"));
    MemoryCredentialStore store;
    auto config = load_config(std::nullopt, store, fake_environment({}));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(), "Cannot determine APPDATA directory");
}

#ifndef _WIN32
TEST(DefaultConfigPathTest, PosixLookupOrder) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* expected;
    };
    // POSIX order is APPDATA, then XDG_CONFIG_HOME, then HOME/.config. An empty value counts as
    // unset, and a relative XDG_CONFIG_HOME is skipped, so {XDG_CONFIG_HOME=relative, HOME=/h}
    // gives /h/.config/tessaline/config.toml.
    const Case cases[] = {
        {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
         "/a/tessaline/config.toml"},
        {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/tessaline/config.toml"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config/tessaline/config.toml"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/tessaline/config.toml"},
        {{{"HOME", "/h"}}, "/h/.config/tessaline/config.toml"},
    };
    for (const Case& c : cases) {
        auto path = default_config_path(fake_environment(c.env));
        ASSERT_TRUE(path) << c.expected;
        EXPECT_EQ(*path, c.expected);
    }
    // An empty HOME with nothing else set leaves no directory at all.
    EXPECT_FALSE(default_config_path(fake_environment({{"HOME", ""}})));
}
#else
// Only APPDATA is consulted here, so HOME alone gives no path.
TEST(DefaultConfigPathTest, WindowsUsesAppdataOnly) {
    EXPECT_EQ(
        default_config_path(fake_environment({{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}})),
        "C:\\Users\\u\\AppData\\Roaming\\tessaline\\config.toml");
    EXPECT_FALSE(default_config_path(fake_environment({{"HOME", "C:\\Users\\u"}})));
}
#endif

// --- Credential migration ----------------------------------------------------------------------

constexpr const char* k_with_credentials = R"(# my settings
theme = "dark"

[tui]
debug_log = "C:\\logs\\tui.log"

[broker]
password = "pa\"ss"
base_url = "https://dx.example"
username = "trader"
client_id = 7

[[hotkeys]]
action = "close_half"
key = "Shift+C"

[account]
allow_live = true
)";

// Comments are dropped and both credentials removed. Defaults such as broker_type and refresh_ms
// are written out. Tables come in a fixed order (top-level keys, broker, account, tui, hotkeys),
// keys are fixed within each table, and the escaped quote and backslashes stay TOML escapes.
constexpr const char* k_rewritten = R"(theme = "dark"

[broker]
broker_type = "dxtrade"
base_url = "https://dx.example"
client_id = 7

[account]
allow_live = true

[tui]
refresh_ms = 100
debug_log = "C:\\logs\\tui.log"

[[hotkeys]]
key = "Shift+C"
action = "close_half"
)";

TEST_F(ConfigFileTest, MigrationStoresThenRewritesWithoutCredentials) {
    const std::string path = write(k_with_credentials);
#ifndef _WIN32
    // An uncommon mode lets the check below show that the rewrite keeps the file's own
    // permissions.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
#endif
    auto config = load(path);
    ASSERT_TRUE(config) << config.error().display();

    // Migration reads the username entry first, then stores the username and the password in that
    // order. The returned Config carries neither.
    EXPECT_EQ(store_.calls,
              (std::vector<std::string>{"read username", "store username", "store password"}));
    EXPECT_EQ(store_.entries["username"], "trader");
    EXPECT_EQ(store_.entries["password"], "pa\"ss");
    EXPECT_FALSE(config->broker.username);
    EXPECT_FALSE(config->broker.password);

    EXPECT_EQ(contents(path), k_rewritten);
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
#endif
    // Only the config file is left: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // The rewritten file loads to the same configuration and migrates nothing again.
    store_.calls.clear();
    // The rewritten file holds no credentials, so a second load makes no store call and yields the
    // same values.
    auto again = load(path);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(store_.calls.empty());
    EXPECT_EQ(again->theme, config->theme);
    EXPECT_EQ(again->broker.client_id, 7);
    EXPECT_EQ(again->tui.debug_log, "C:\\logs\\tui.log");
    EXPECT_EQ(again->hotkeys, config->hotkeys);
}

TEST_F(ConfigFileTest, MigrationKeepsAnEmptyHotkeyList) {
    // The credentials force a rewrite. The empty array must be written out as hotkeys = [] so that
    // a reload still yields no hotkeys instead of the defaults.
    const std::string path =
        write("hotkeys = []\n[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n");
    ASSERT_TRUE(load(path));
    EXPECT_THAT(contents(path), StartsWith("hotkeys = []\n\n[broker]\n"));
    auto again = load(path);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->hotkeys.empty());
}

TEST_F(ConfigFileTest, StoreFailureLeavesTheFileUntouched) {
    for (const char* failing : {"username", "password"}) {
        SCOPED_TRACE(failing);
        // Failing either store abandons migration. The load still succeeds without credentials,
        // and the file keeps its original bytes.
        store_.store_failures = {
            {failing, CredentialStoreError{CredentialStoreError::Kind::Other, "denied"}}};
        // Each iteration rewrites the same path, so the second case starts again from the original
        // text.
        const std::string path = write(k_with_credentials);
        auto config = load(path);
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_FALSE(config->broker.username);
        EXPECT_FALSE(config->broker.password);
        EXPECT_EQ(contents(path), k_with_credentials);
    }
}

TEST_F(ConfigFileTest, IncompleteCredentialsAreNeitherStoredNorRemoved) {
    // A username or password alone, or either one empty, stays in the file and is never sent to
    // the store. The loaded config still omits both.
    const char* cases[] = {
        "[broker]\nbase_url = \"u\"\nusername = \"trader\"\n",
        "[broker]\nbase_url = \"u\"\npassword = \"secret\"\n",
        "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"\"\n",
        "[broker]\nbase_url = \"u\"\nusername = \"\"\npassword = \"secret\"\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string path = write(text);
        auto config = load(path);
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_FALSE(config->broker.username);
        EXPECT_FALSE(config->broker.password);
        EXPECT_TRUE(store_.calls.empty());
        EXPECT_EQ(contents(path), text);
    }
}

#ifndef _WIN32
// Symbolic links need a privilege on Windows.
TEST_F(ConfigFileTest, MigrationRewritesTheTargetOfASymlink) {
    // The config path is a symlink to real.toml. The rewrite must change the target's contents and
    // leave the link itself in place.
    const std::string target =
        write("[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n", "real.toml");
    const fs::path link = dir_ / "config.toml";
    fs::create_symlink(target, link);
    ASSERT_TRUE(load(link.string()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_THAT(contents(target), Not(HasSubstr("username")));
    EXPECT_THAT(contents(target), HasSubstr("base_url = \"u\""));
}
#endif

// --- Writing -----------------------------------------------------------------------------------

TEST(SerializeConfigTest, RoundTripsAwkwardValues) {
    // Values chosen to stress escaping: a quote, a backslash, a tab, a newline, a control byte and
    // non-ASCII text in base_url. Also an empty account id, zero refresh, and numbers that need
    // exponent or large-float notation.
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.base_url = "quote\" back\\slash\ttab\nline \x01 ünï";
    config.broker.gateway_address = "127.0.0.1:4002";
    config.account.id = "";
    config.tui.refresh_ms = 0;
    config.hotkeys = {{"Shift+!", "limit_buy", 1.0, 1e-7}, {"K", "a", 123456789012.0, -2.5e20}};
    // username and runtime_password must never be serialized.
    config.broker.username = "never written";
    config.broker.runtime_password = "never written";

    auto text = serialize_config(config);
    ASSERT_TRUE(text) << text.error();
    EXPECT_THAT(*text, Not(HasSubstr("never written")));
    // A whole-number quantity is written in float form, as 1.0.
    EXPECT_THAT(*text, HasSubstr("quantity = 1.0\n"));
    auto back = parse_config(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    EXPECT_EQ(back->broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(back->broker.base_url, config.broker.base_url);
    EXPECT_EQ(back->broker.gateway_address, config.broker.gateway_address);
    EXPECT_EQ(back->account.id, "");
    EXPECT_EQ(back->tui.refresh_ms, 0u);
    EXPECT_EQ(back->hotkeys, config.hotkeys);
}

// The order limits are read, and written back only by a file that had them: a file without them
// rewrites to exactly the text it always did.
TEST(SerializeConfigTest, OrderLimitsAreWrittenOnlyWhenPresent) {
    struct Case {
        const char* tui;        // the [tui] table's keys in the file
        const char* rewritten;  // the [tui] table as written back
    };
    // Without limit keys only refresh_ms is written, and it is always present, defaulting to 100.
    // The integer max_order_quantity 5 comes back as 5.0, while max_quote_age_ms stays an integer.
    const Case cases[] = {
        {"refresh_ms = 250\n", "refresh_ms = 250\n"},
        {"max_order_quantity = 5\nmax_quote_age_ms = 1500\n",
         "refresh_ms = 100\nmax_order_quantity = 5.0\nmax_quote_age_ms = 1500\n"},
        {"max_order_notional = 2500.5\nmax_price_deviation = 0.01\n",
         "refresh_ms = 100\nmax_order_notional = 2500.5\nmax_price_deviation = 0.01\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tui);
        auto config =
            parse_config(std::string("hotkeys = []\n[broker]\nbase_url = \"u\"\n[tui]\n") + c.tui);
        ASSERT_TRUE(config) << config.error();
        auto text = serialize_config(*config);
        ASSERT_TRUE(text) << text.error();
        // The fixed prefix shows that broker_type and allow_live are always written, even when the
        // file omitted them.
        EXPECT_EQ(*text,
                  std::string("hotkeys = []\n\n[broker]\nbroker_type = \"dxtrade\"\n"
                              "base_url = \"u\"\n\n[account]\nallow_live = false\n\n[tui]\n") +
                      c.rewritten);
        // Reparsing the output must give back the same four limits, absent or present.
        auto back = parse_config(*text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->tui.max_order_quantity, config->tui.max_order_quantity);
        EXPECT_EQ(back->tui.max_order_notional, config->tui.max_order_notional);
        EXPECT_EQ(back->tui.max_price_deviation, config->tui.max_price_deviation);
        EXPECT_EQ(back->tui.max_quote_age_ms, config->tui.max_quote_age_ms);
    }
}

TEST(SerializeConfigTest, RefreshBeyondTomlIntegersIsAnError) {
    Config config;
    // UINT64_MAX exceeds TOML's signed 64-bit integers, so serialize_config fails and names the
    // key rather than writing some other number.
    config.tui.refresh_ms = std::numeric_limits<std::uint64_t>::max();
    auto text = serialize_config(config);
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error(), HasSubstr("tui.refresh_ms"));
}

#ifndef _WIN32
TEST_F(ConfigFileTest, ReplaceFileCreatesOwnerOnlyFiles) {
    const fs::path path = dir_ / "new.toml";
    ASSERT_TRUE(replace_file_text(path, "a = 1\n"));
    EXPECT_EQ(contents(path.string()), "a = 1\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The 07777 mask keeps only permission bits, and 0600 means owner read and write only.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}
#endif

}  // namespace
}  // namespace tessaline
