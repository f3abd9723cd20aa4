/*
 * Tests parse_command_line, which turns the words after the program name into a Cli record (config
 * path, broker, command variant and JSON flag) or into a ParseExit. A ParseExit carries an exit
 * status and the text for stdout or stderr. Accepted cases compare whole records; rejected ones
 * look for a fragment in the one stream their status selects. Help, version and shell completion
 * leave through ParseExit with status 0 and usage errors with status 2. The last test ties the
 * command table to the Commands variant and to the help text.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_table.h"

namespace tessaline {
namespace {

// Cases that omit the fourth member leave it at its default; those with --json set it true.
struct AcceptedCase {
    std::vector<std::string> args;
    Cli expected;
};

TEST(CommandLine, BuildsTheCommandRecord) {
    // An option value may follow as its own word or after '='. The broker text is kept as typed,
    // and order-history dates and formats pass unchecked, table being the default. Locate
    // quantities are signed 64-bit decimals, so 010 reads as 10 and 0 and -5 parse. Capture
    // defaults to 30 seconds, and watch --for is optional. --json is taken before the command word
    // or after a command's words.
    const AcceptedCase cases[] = {
        {{"status"}, {std::nullopt, std::nullopt, command::Status{}}},
        {{"positions"}, {std::nullopt, std::nullopt, command::Positions{}}},
        {{"orders"}, {std::nullopt, std::nullopt, command::Orders{}}},
        {{"accounts"}, {std::nullopt, std::nullopt, command::Accounts{}}},
        {{"probe-history"}, {std::nullopt, std::nullopt, command::ProbeHistory{}}},
        {{"-c", "my.toml", "status"}, {"my.toml", std::nullopt, command::Status{}}},
        {{"--config=a b.toml", "--broker", "ibkr", "accounts"},
         {"a b.toml", "ibkr", command::Accounts{}}},
        // The broker value is checked later, not by the parser, and kept as typed.
        {{"-b", "IBKR", "status"}, {std::nullopt, "IBKR", command::Status{}}},
        {{"order-history"},
         {std::nullopt, std::nullopt,
          OrderHistoryArgs{std::nullopt, std::nullopt, std::nullopt, "table"}}},
        // Dates and the output format are checked by the command, not the parser.
        {{"order-history", "-o", "xml"},
         {std::nullopt, std::nullopt,
          OrderHistoryArgs{std::nullopt, std::nullopt, std::nullopt, "xml"}}},
        {{"order-history", "-a", "ACC1", "--from", "2024-02-30", "-t", "2024-03-10", "--output",
          "JSON"},
         {std::nullopt, std::nullopt,
          OrderHistoryArgs{"ACC1", "2024-02-30", "2024-03-10", "JSON"}}},
        {{"lookup", "aapl", "msft"},
         {std::nullopt, std::nullopt, command::Lookup{{"aapl", "msft"}}}},
        {{"tui"}, {std::nullopt, std::nullopt, command::Tui{}}},
        {{"-b", "ibkr", "tui", "aapl"}, {std::nullopt, "ibkr", command::Tui{"aapl"}}},
        {{"locate", "destinations"},
         {std::nullopt, std::nullopt, command::Locate{locate::Destinations{}}}},
        {{"locate", "list"}, {std::nullopt, std::nullopt, command::Locate{locate::List{}}}},
        {{"locate", "request", "aapl", "100"},
         {std::nullopt, std::nullopt, command::Locate{locate::Request{"aapl", 100, std::nullopt}}}},
        {{"locate", "request", "aapl", "100", "-d", "ARCA"},
         {std::nullopt, std::nullopt, command::Locate{locate::Request{"aapl", 100, "ARCA"}}}},
        // Zero and negative counts parse; the locate command rejects them.
        {{"locate", "request", "aapl", "0"},
         {std::nullopt, std::nullopt, command::Locate{locate::Request{"aapl", 0, std::nullopt}}}},
        {{"locate", "request", "aapl", "-5"},
         {std::nullopt, std::nullopt, command::Locate{locate::Request{"aapl", -5, std::nullopt}}}},
        // Decimal, whatever the leading zeros.
        {{"locate", "request", "aapl", "010"},
         {std::nullopt, std::nullopt, command::Locate{locate::Request{"aapl", 10, std::nullopt}}}},
        {{"locate", "request", "aapl", "9223372036854775807"},
         {std::nullopt, std::nullopt,
          command::Locate{locate::Request{"aapl", 9223372036854775807, std::nullopt}}}},
        {{"locate", "accept", "LOC-1"},
         {std::nullopt, std::nullopt, command::Locate{locate::Accept{"LOC-1"}}}},
        {{"locate", "decline", "LOC-2"},
         {std::nullopt, std::nullopt, command::Locate{locate::Decline{"LOC-2"}}}},
        // --json before the command or after the name of one that has a JSON form.
        {{"--json", "status"}, {std::nullopt, std::nullopt, command::Status{}, true}},
        {{"positions", "--json"}, {std::nullopt, std::nullopt, command::Positions{}, true}},
        {{"locate", "list", "--json"},
         {std::nullopt, std::nullopt, command::Locate{locate::List{}}, true}},
        {{"-b", "ibkr", "doctor"}, {std::nullopt, "ibkr", command::Doctor{}}},
        {{"doctor", "--json"}, {std::nullopt, std::nullopt, command::Doctor{}, true}},
        {{"doctor", "--snapshot"}, {std::nullopt, std::nullopt, command::Doctor{true}}},
        {{"capture", "--out", "c.jsonl"},
         {std::nullopt, std::nullopt, command::Capture{"c.jsonl", 30}}},
        {{"-b", "ibkr", "capture", "--seconds", "5", "--out=x y.jsonl", "--json"},
         {std::nullopt, "ibkr", command::Capture{"x y.jsonl", 5}, true}},
        {{"quote", "aapl", "msft", "--json"},
         {std::nullopt, std::nullopt, command::Quote{{"aapl", "msft"}}, true}},
        {{"watch", "quotes", "aapl", "tsla", "--for", "5"},
         {std::nullopt, std::nullopt,
          command::Watch{command::WatchWhat::Quotes, {"aapl", "tsla"}, 5}}},
        {{"-b", "ibkr", "--json", "watch", "orders"},
         {std::nullopt, "ibkr", command::Watch{command::WatchWhat::Orders, {}, std::nullopt},
          true}},
        {{"watch", "positions", "--for", "010"},
         {std::nullopt, std::nullopt, command::Watch{command::WatchWhat::Positions, {}, 10}}},
        {{"watch", "account", "--json"},
         {std::nullopt, std::nullopt, command::Watch{command::WatchWhat::Account, {}, std::nullopt},
          true}},
        {{"order-history", "--json", "-o", "csv"},
         {std::nullopt, std::nullopt,
          OrderHistoryArgs{std::nullopt, std::nullopt, std::nullopt, "csv"}, true}},
    };
    for (const AcceptedCase& c : cases) {
        // PrintToString shows the argument words with any failure from this case.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parsed = parse_command_line(c.args);
        // ASSERT stops the test at the first line that unexpectedly fails to parse, printing the
        // stderr text the parser produced.
        ASSERT_TRUE(parsed.has_value()) << parsed.error().err;
        EXPECT_EQ(*parsed, c.expected);
    }
}

struct RejectedCase {
    std::vector<std::string> args;
    // The exit status the parser asks for: 0 for help, version and completion, 2 for a usage
    // error.
    int status;
    // Expected in stdout for status 0, in stderr otherwise.
    std::string fragment;
};

TEST(CommandLine, EndsWithHelpVersionOrUsageError) {
    // No words at all print the usage with status 2, and a group word alone, such as locate, lists
    // its subcommands. --json is refused for commands without a JSON form whether it comes before
    // or after them. Top-level options after the command word are refused. Quantities must be
    // plain decimals that fit a signed 64-bit value, and 0, negative, fractional and 86401 capture
    // seconds are refused. -V wins even with a command after it.
    const RejectedCase cases[] = {
        {{}, 2, "Usage: tessaline-cli"},
        {{"locate"}, 2, "Show available short locate destinations"},
        {{"--version"}, 0, "tessaline-cli 0.9.312 (3bc1be8c)\n"},
        {{"-h"}, 0, "Connect and show account status"},
        {{"--help"}, 0, "Override broker type (dxtrade or ibkr)"},
        {{"help"}, 0, "Short locate operations"},
        {{"help", "locate", "request"}, 0, "Quantity of shares"},
        {{"lookup", "-h"}, 0, "Symbol(s) to look up"},
        {{"order-history", "--help"}, 0, "Output format: table (default), csv, json"},
        {{"locate", "request", "--help"}, 0, "Destination (use 'locate destinations'"},
        {{"help", "bogus"}, 2, "bogus"},
        {{"--help"}, 0, "--json"},
        // The probe dumps raw text and has no JSON form.
        {{"probe-history", "--json"}, 2, "--json"},
        {{"--json", "probe-history"}, 2, "--json is not available for probe-history"},
        {{"--json", "tui"}, 2, "--json is not available for tui"},
        // The top-level options are not accepted after the command word.
        {{"status", "-c", "x.toml"}, 2, "-c"},
        {{"status", "--broker", "ibkr"}, 2, "--broker"},
        {{"lookup"}, 2, "SYMBOLS"},
        {{"locate", "request", "aapl", "abc"}, 2, "abc"},
        {{"locate", "request", "aapl", "1.5"}, 2, "1.5"},
        {{"locate", "request", "aapl", "0x10"}, 2, "0x10"},
        {{"locate", "request", "aapl", "9223372036854775808"}, 2, "9223372036854775808"},
        {{"locate", "request", "aapl"}, 2, "QUANTITY"},
        {{"locate", "accept"}, 2, "LOCATE_ID"},
        {{"locate", "bogus"}, 2, "the subcommand 'bogus' wasn't recognized"},
        {{"-c", "x.toml"}, 2, "Usage: tessaline-cli"},
        {{"-c"}, 2, "-c"},
        {{"frobnicate"}, 2, "the subcommand 'frobnicate' wasn't recognized"},
        {{"--bogus", "status"}, 2, "--bogus"},
        {{"status", "positions"}, 2, "positions"},
        {{"order-history", "-o"}, 2, "output"},
        {{"-V", "status"}, 0, "0.9.312 (3bc1be8c)"},
        {{"completion", "bash"}, 0, "complete -F _tessaline_cli tessaline-cli\n"},
        {{"completion", "zsh"}, 0, "#compdef tessaline-cli\n"},
        {{"completion", "fish"}, 0, "complete -c tessaline-cli -f\n"},
        {{"completion", "powershell"}, 0, "Register-ArgumentCompleter -Native"},
        {{"capture"}, 2, "--out"},
        {{"capture", "--out", "c.jsonl", "--seconds", "0"},
         2,
         "Value 0 is not a number of seconds"},
        {{"capture", "--out", "c.jsonl", "--seconds", "-3"}, 2, "-3"},
        {{"capture", "--out", "c.jsonl", "--seconds", "1.5"}, 2, "1.5"},
        {{"capture", "--out", "c.jsonl", "--seconds", "86401"}, 2, "86401"},
        {{"quote"}, 2, "SYMBOLS"},
        {{"watch"}, 2, "watch"},
        {{"watch", "quotes"}, 2, "SYMBOLS"},
        {{"watch", "trades"}, 2, "trades"},
        {{"watch", "orders", "--for", "0"}, 2, "Value 0 is not a number of seconds"},
        {{"watch", "orders", "--for", "1.5"}, 2, "1.5"},
        {{"completion"}, 2, "SHELL"},
        {{"completion", "tcsh"}, 2, "tcsh"},
    };
    for (const RejectedCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Every case here must end the parse without a record.
        const auto parsed = parse_command_line(c.args);
        ASSERT_FALSE(parsed.has_value());
        const ParseExit& exit = parsed.error();
        EXPECT_EQ(exit.status, c.status);
        // Status 0 must write only stdout and any other status only stderr; both streams are
        // checked so text never lands in the wrong one.
        if (c.status == 0) {
            EXPECT_NE(exit.out.find(c.fragment), std::string::npos) << exit.out;
            EXPECT_EQ(exit.err, "");
        } else {
            EXPECT_NE(exit.err.find(c.fragment), std::string::npos) << exit.err;
            EXPECT_EQ(exit.out, "");
        }
    }
}

TEST(CommandLine, VersionIsTheNameABlankAndTheVersion) {
    // -V alone gives exactly one line: the program name, a space and the version, ending in a
    // newline.
    const auto parsed = parse_command_line(std::vector<std::string>{"-V"});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().out, "tessaline-cli 0.9.312 (3bc1be8c)\n");
}

TEST(CommandLine, UsageErrorsCarryTheUsageOfTheCommandInUse) {
    const auto parsed =
        parse_command_line(std::vector<std::string>{"locate", "request", "aapl", "abc"});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().err.find("Usage: tessaline-cli locate request"), std::string::npos)
        << parsed.error().err;
}

TEST(CommandLine, ArgcArgvFormSkipsTheProgramName) {
    const char* argv[] = {"/usr/bin/tessaline-cli", "lookup", "spy"};
    // argc counts the program path, which the parser skips, so only "lookup spy" is parsed.
    const auto parsed = parse_command_line(3, argv);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->command, Commands(command::Lookup{{"spy"}}));
}

// Every command the parser can build has exactly one run function, and every row the parser
// offers is reachable from the top-level help.
TEST(CommandTable, EveryCommandRunsThroughItsRowAndIsListed) {
    // The variant index of each row that has a run function; rows with a null run are skipped.
    std::vector<std::size_t> alternatives;
    for (const CommandRow& row : command_table()) {
        if (row.run == nullptr) continue;
        alternatives.push_back(row.alternative);
    }
    // Every alternative of Commands must appear among them, so a command the parser can build is
    // never without a run function.
    for (std::size_t index = 0; index < std::variant_size_v<Commands>; ++index) {
        SCOPED_TRACE(index);
        EXPECT_NE(std::find(alternatives.begin(), alternatives.end(), index), alternatives.end());
    }
    // The top-level help comes back as ParseExit's stdout for --help.
    const std::string help = parse_command_line({"--help"}).error().out;
    for (const CommandRow& row : command_table()) {
        const std::string_view path = row.path;
        // A row's path is its words joined by single spaces; its first word must appear in the
        // help indented by two spaces.
        const std::string first(path.substr(0, path.find(' ')));
        EXPECT_NE(help.find("  " + first), std::string::npos) << first;
        // Only rows with a declare function that are not in the Parse phase are asked for their
        // own help.
        if (row.declare == nullptr || row.phase == CommandPhase::Parse) continue;
        // A command's own help names it and its help text.
        std::vector<std::string> words;
        // at runs up to path.size() inclusive so the last word, with no space after it, is taken
        // too. For "locate request": the space at 6 gives "locate", at becomes 7, npos clamps to
        // 14 giving "request", and at becomes 15, ending the loop.
        for (std::size_t at = 0; at <= path.size();) {
            const std::size_t space = std::min(path.find(' ', at), path.size());
            words.emplace_back(path.substr(at, space - at));
            at = space + 1;
        }
        // Appending --help makes the parse end with that command's own help on stdout.
        words.emplace_back("--help");
        const auto own = parse_command_line(words);
        ASSERT_FALSE(own.has_value()) << path;
        // The row's help text must appear in that output, so a row whose own help lacks its
        // description fails here.
        EXPECT_NE(own.error().out.find(std::string(row.help)), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace tessaline
