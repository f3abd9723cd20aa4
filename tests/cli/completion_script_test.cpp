// The PowerShell completion script has no shell to run in here: its word lists are read back
// from its text and held against the bash script's (which the end-to-end tests run in bash)
// and against the command table and each command's help.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/command_table.h"

namespace tessaline {
namespace {

struct Pair {
    std::string name;
    std::string description;
};

// The words offered for one command path. subs, opts and valued come from either script, but only
// the PowerShell reader fills the pairs, since only that script carries descriptions.
struct Lists {
    std::vector<std::string> subs;
    std::vector<std::string> opts;
    std::vector<std::string> valued;
    std::vector<Pair> sub_pairs;
    std::vector<Pair> opt_pairs;
};

// Runs "completion <shell>" through the parser, which returns the script on its error side with
// status 0, as it also does for help output. The expectations flag a parse that succeeds or exits
// nonzero.
std::string script_for(const std::string& shell) {
    const auto parsed = parse_command_line(std::vector<std::string>{"completion", shell});
    EXPECT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().status, 0);
    return parsed.error().out;
}

// Splits on any run of whitespace, so a blank or empty list gives no words.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// PowerShell's single-quoted strings: a doubled quote stands for one.
std::vector<std::string> powershell_strings(const std::string& text) {
    std::vector<std::string> strings;
    // Matches a whole quoted string, and a doubled quote inside it counts as text rather than as
    // its end.
    static const std::regex quoted("'((?:[^']|'')*)'");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted);
         it != std::sregex_iterator(); ++it) {
        // Undoes the doubling: it''s becomes it's.
        strings.push_back(std::regex_replace((*it)[1].str(), std::regex("''"), "'"));
    }
    return strings;
}

// Reads the PowerShell table line by line and depends on the exact indentation the script uses.
// Eight spaces open a command, twelve open a list and sixteen hold one pair of the open list.
// Lines of any other shape are skipped.
std::map<std::string, Lists> powershell_lists(const std::string& script) {
    std::map<std::string, Lists> lists;
    std::istringstream in(script);
    std::string path;
    std::string block;
    static const std::regex command_line("^        ('(?:[^']|'')*') = @\\{$");
    static const std::regex pair_line("^                ,\\((.*)\\)$");
    static const std::regex valued_line("^            valued = @\\((.*)\\)$");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, command_line)) {
            path = powershell_strings(match[1].str()).at(0);
            // Creates the entry at its header, so a command with no lists still counts toward the
            // size compared with bash.
            lists[path];
        } else if (line == "            subs = @(" || line == "            opts = @(") {
            // Columns 12 to 15 of either header hold "subs" or "opts". That name stays in effect
            // for the pair lines that follow, and pairs seen before any header go to opts.
            block = line.substr(12, 4);
        } else if (std::regex_match(line, match, pair_line)) {
            const auto strings = powershell_strings(match[1].str());
            // A pair line must hold exactly two strings, the name and then the description. Any
            // other line is reported and skipped, which keeps the indexing below in range.
            EXPECT_EQ(strings.size(), 2u) << line;
            if (strings.size() != 2) continue;
            Lists& entry = lists[path];
            (block == "subs" ? entry.subs : entry.opts).push_back(strings[0]);
            (block == "subs" ? entry.sub_pairs : entry.opt_pairs)
                .push_back({strings[0], strings[1]});
        } else if (std::regex_match(line, match, valued_line)) {
            // The valued list is one line of quoted words, and it replaces any earlier one for the
            // same path.
            lists[path].valued = powershell_strings(match[1].str());
        }
    }
    return lists;
}

// The bash script's table: "'path')" then subs=, opts= and valued= lines of blank-separated words.
std::map<std::string, Lists> bash_lists(const std::string& script) {
    std::map<std::string, Lists> lists;
    std::istringstream in(script);
    std::string path;
    // A path here can't hold a quote, and a list's words are split on whitespace with no escaping
    // read.
    static const std::regex command_line("^        '([^']*)'\\)$");
    static const std::regex list_line("^            (subs|opts|valued)='([^']*)'$");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, command_line)) {
            path = match[1].str();
        } else if (std::regex_match(line, match, list_line)) {
            // An entry appears only once a list line follows its path, and a later line of the
            // same kind replaces the earlier words.
            Lists& entry = lists[path];
            const std::string kind = match[1].str();
            (kind == "subs"   ? entry.subs
             : kind == "opts" ? entry.opts
                              : entry.valued) = words_of(match[2].str());
        }
    }
    return lists;
}

TEST(PowerShellCompletion, RegistersForTheProgramWithAndWithoutItsExtension) {
    const std::string script = script_for("powershell");
    EXPECT_NE(script.find("Register-ArgumentCompleter -Native -CommandName 'tessaline-cli', "
                          "'tessaline-cli.exe' -ScriptBlock {\n"),
              std::string::npos);
    // Braces balance, and the script block is the last thing in the script.
    EXPECT_EQ(std::count(script.begin(), script.end(), '{'),
              std::count(script.begin(), script.end(), '}'));
    EXPECT_TRUE(script.ends_with("\n}\n"));
}

TEST(PowerShellCompletion, OffersTheSameWordsAsBashForEveryCommand) {
    const auto powershell = powershell_lists(script_for("powershell"));
    const auto bash = bash_lists(script_for("bash"));
    // A floor on the count stops two readers that both find nothing from passing by agreeing.
    ASSERT_GT(bash.size(), 10u);
    // Equal sizes plus every bash path being found mean both scripts have exactly the same paths.
    ASSERT_EQ(powershell.size(), bash.size());
    for (const auto& [path, expected] : bash) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(powershell.contains(path));
        const Lists& lists = powershell.at(path);
        // Vector equality, so the words must also come in the same order in both scripts.
        EXPECT_EQ(lists.subs, expected.subs);
        EXPECT_EQ(lists.opts, expected.opts);
        EXPECT_EQ(lists.valued, expected.valued);
    }
}

// Each command of the table is offered under its parent with its help text; each option's
// description is the one the command's help shows (quotes in it come back as typed).
TEST(PowerShellCompletion, DescriptionsAreTheTableAndHelpTexts) {
    const auto powershell = powershell_lists(script_for("powershell"));
    for (const CommandRow& row : command_table()) {
        const std::string path(row.path);
        SCOPED_TRACE(path);
        // Splits at the last space: "a b c" gives parent "a b" and name "c", and a path with no
        // space is listed under the empty path of the top-level commands.
        const std::size_t space = path.rfind(' ');
        const std::string parent = space == std::string::npos ? "" : path.substr(0, space);
        const std::string name = space == std::string::npos ? path : path.substr(space + 1);
        ASSERT_TRUE(powershell.contains(parent));
        const auto& pairs = powershell.at(parent).sub_pairs;
        const auto found = std::find_if(pairs.begin(), pairs.end(),
                                        [&](const Pair& pair) { return pair.name == name; });
        ASSERT_NE(found, pairs.end());
        EXPECT_EQ(found->description, std::string(row.help));
    }
    bool saw_quote = false;
    for (const auto& [path, lists] : powershell) {
        // Asks each path for its help, which also comes back on the error side. Every option
        // description must appear in that text verbatim.
        std::vector<std::string> args = words_of(path);
        args.push_back("--help");
        const auto help = parse_command_line(args);
        ASSERT_FALSE(help.has_value()) << path;
        for (const Pair& option : lists.opt_pairs) {
            EXPECT_NE(help.error().out.find(option.description), std::string::npos)
                << path << " " << option.name << ": " << option.description;
            saw_quote = saw_quote || option.description.find('\'') != std::string::npos;
        }
    }
    // Guards the test itself: with no description holding a quote, the doubled-quote handling
    // would never be checked against help text.
    EXPECT_TRUE(saw_quote) << "no description with a quote in it: the quoting goes untested";
}

}  // namespace
}  // namespace tessaline
