// The completion scripts that `tessaline-cli completion SHELL` prints, loaded into the real
// shells and asked what they would offer for a partly typed command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/process.h"

namespace tessaline::e2e {
namespace {

namespace fs = std::filesystem;
using support::ProcessResult;

// Stands for "the file names of the working directory", which holds acct.toml alone.
constexpr const char* k_files = "<files>";

struct CompletionCase {
    // The words typed so far, the last one the word under the cursor (maybe empty).
    std::vector<std::string> words;
    std::vector<std::string> expected;
};

const CompletionCase k_cases[] = {
    {{"tessaline-cli", "lo"}, {"locate", "lookup"}},
    {{"tessaline-cli", "comp"}, {"completion"}},
    {{"tessaline-cli", "cap"}, {"capture"}},
    {{"tessaline-cli", "capture", "--"}, {"--help", "--json", "--out", "--seconds"}},
    {{"tessaline-cli", "capture", "--out", ""}, {k_files}},
    {{"tessaline-cli", "locate", ""}, {"accept", "decline", "destinations", "list", "request"}},
    {{"tessaline-cli", "watch", ""}, {"account", "orders", "positions", "quotes"}},
    {{"tessaline-cli", "watch", "orders", "--"}, {"--for", "--help", "--json"}},
    {{"tessaline-cli", "order", "buy", "AAPL", "3", "--"},
     {"--client-order-id", "--dry-run", "--help", "--json", "--limit", "--stop", "--tif", "--wait",
      "--yes"}},
    {{"tessaline-cli", "cl"}, {"close"}},
    // Top-level options and their values are stepped over on the way down.
    {{"tessaline-cli", "-c", "cfg.toml", "-b", "ibkr", "locate", "re"}, {"request"}},
    // Positional arguments do not stop the walk: the options are still those of the command.
    {{"tessaline-cli", "locate", "request", "aapl", "100", "--d"}, {"--destination"}},
    {{"tessaline-cli", "order-history", "--"},
     {"--account", "--from", "--help", "--json", "--output", "--to"}},
    {{"tessaline-cli", "--br"}, {"--broker"}},
    // A subcommand's options are not offered at the top, nor the top's in a subcommand.
    {{"tessaline-cli", "--d"}, {}},
    {{"tessaline-cli", "status", "--c"}, {}},
    // After an option that takes a value: file names.
    {{"tessaline-cli", "-c", ""}, {k_files}},
    {{"tessaline-cli", "order-history", "--output", ""}, {k_files}},
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// The full path of a program on PATH, or "" (the runner wants a path).
std::string program_path(const std::string& name) {
    const ProcessResult run = support::run_process({"/bin/sh", "-c", "command -v " + name});
    const auto found = lines(run.out);
    return run.status == 0 && !found.empty() ? found.front() : std::string();
}

class Completion : public testing::Test {
  protected:
    void SetUp() override {
        if (support::windows_cli()) GTEST_SKIP() << "completion scripts are for the Unix shells";
        cwd_.write("acct.toml", "");
        options_.working_directory = cwd_.path().string();
        options_.timeout = std::chrono::seconds(60);
    }

    // The script the program prints for `shell`, saved to a file.
    fs::path script(const std::string& shell) {
        std::vector<std::string> argv = support::cli_program();
        argv.insert(argv.end(), {"completion", shell});
        const ProcessResult run = support::run_process(argv, options_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return scripts_.write("completion." + shell, run.out);
    }

    // Compares what the shell offered (sorted) with the case, `k_files` meaning acct.toml.
    void check(const CompletionCase& c, std::vector<std::string> offered, bool files_marker) {
        std::vector<std::string> expected = c.expected;
        for (std::string& word : expected) {
            if (word == k_files && !files_marker) word = "acct.toml";
        }
        std::sort(offered.begin(), offered.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(offered, expected) << joined(c.words);
    }

    support::TempDir scripts_;
    support::TempDir cwd_;
    support::RunOptions options_;
};

TEST_F(Completion, BashOffersCommandsSubcommandsOptionsAndFiles) {
    const fs::path bash_script = script("bash");
    // COMP_WORDS and COMP_CWORD as bash's programmable completion sets them, then the function
    // the script registered for the program.
    const std::string driver =
        "source \"$1\" && shift && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && "
        "complete -p tessaline-cli >/dev/null && _tessaline_cli && "
        "printf '%s\\n' \"${COMPREPLY[@]}\"";
    for (const CompletionCase& c : k_cases) {
        std::vector<std::string> argv = {"/bin/bash", "--norc", "-c",
                                         driver,      "bash",   bash_script.string()};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const ProcessResult run = support::run_process(argv, options_);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        check(c, lines(run.out), false);
    }
}

TEST_F(Completion, FishOffersCommandsSubcommandsOptionsAndFiles) {
    const std::string fish = program_path("fish");
    if (fish.empty()) GTEST_SKIP() << "fish is not installed";
    const fs::path fish_script = script("fish");
    ASSERT_EQ(support::run_process({fish, "-n", fish_script.string()}, options_).status, 0);
    for (const CompletionCase& c : k_cases) {
        std::string line;
        for (const std::string& word : c.words) line += (line.empty() ? "" : " ") + word;
        const ProcessResult run = support::run_process(
            {fish, "--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
             fish_script.string(), line},
            options_);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> offered;
        for (const std::string& entry : lines(run.out))
            offered.push_back(entry.substr(0, entry.find('\t')));
        check(c, offered, false);
    }
}

// zsh completes only in an interactive shell; here its completion system's two entry points
// the script calls are replaced by functions that print what they were given, and the script's
// function runs with `words` and CURRENT as the completion system sets them.
TEST_F(Completion, ZshOffersCommandsSubcommandsOptionsAndFiles) {
    const std::string zsh = program_path("zsh");
    if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
    const fs::path zsh_script = script("zsh");
    ASSERT_EQ(support::run_process({zsh, "-n", zsh_script.string()}, options_).status, 0);
    const std::string driver =
        "registered=; compdef() { registered=\"$*\"; }; "
        "_describe() { print -rl -- \"${(@P)4}\"; }; _files() { print -r -- '<files>'; }; "
        "source \"$1\" && shift && [[ $registered == '_tessaline_cli tessaline-cli' ]] && "
        "words=(\"$@\") && CURRENT=$# && PREFIX=${words[-1]} && _tessaline_cli";
    for (const CompletionCase& c : k_cases) {
        std::vector<std::string> argv = {zsh, "-f", "-c", driver, "zsh", zsh_script.string()};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const ProcessResult run = support::run_process(argv, options_);
        ASSERT_EQ(run.status, 0) << run.err;
        // _describe filters by the typed prefix itself; the stand-in prints everything.
        std::vector<std::string> offered;
        for (const std::string& entry : lines(run.out)) {
            const std::string name = entry.substr(0, entry.find(':'));
            if (name == k_files || name.starts_with(c.words.back())) offered.push_back(name);
        }
        check(c, offered, true);
    }
}

}  // namespace
}  // namespace tessaline::e2e
