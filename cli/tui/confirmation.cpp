/*
 * Asks the user to type a set word and Enter by passing every key to a LineEditor and reading its
 * state back as Pending, Confirmed or Declined. Only that word, in any letter case, confirms.
 * Escape, Enter on other text, and an empty word all decline. line renders the prompt with what
 * has been typed so far.
 */
#include "cli/tui/confirmation.h"

#include <fmt/format.h>

namespace tessaline::tui {
namespace {

// Folds only ASCII a to z; every other byte compares as itself.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

}  // namespace

Confirmation::Confirmation(std::string prompt, std::string word)
    : prompt_(std::move(prompt)), word_(std::move(word)) {}

// Once the editor has entered or abandoned, its key ignores the code, so the outcome stays fixed
// from then on.
Confirmation::Outcome Confirmation::key(int code) {
    editor_.key(code);
    return outcome();
}

Confirmation::Outcome Confirmation::outcome() const {
    switch (editor_.outcome()) {
        case LineEditor::Outcome::Editing:
            return Outcome::Pending;
        case LineEditor::Outcome::Entered:
            // Only the word is yes: Enter on nothing (or on anything else) is no.
            return !word_.empty() && same_ignoring_case(editor_.text(), word_) ? Outcome::Confirmed
                                                                               : Outcome::Declined;
        case LineEditor::Outcome::Abandoned:
            return Outcome::Declined;
    }
    // Reached only for a value outside the three named ones; it counts as no.
    return Outcome::Declined;
}

std::string Confirmation::line() const {
    return fmt::format("Type {} and Enter to {} (Esc: no): {}", word_, prompt_, editor_.text());
}

// Paper account: one step, ARM, whatever allow_live is. Live with allow_live: ARM then LIVE. Live
// without it: only the refusal.
tl::expected<std::vector<Confirmation>, std::string> arming_confirmations(bool paper_account,
                                                                          bool allow_live) {
    std::vector<Confirmation> steps;
    if (!paper_account && !allow_live) {
        return tl::unexpected(
            std::string("this is a LIVE account: arming needs allow_live = true in [account]"));
    }
    steps.emplace_back("arm the hotkeys", "ARM");
    if (!paper_account) steps.emplace_back("send real orders on this LIVE account", "LIVE");
    return steps;
}

Confirmation flatten_confirmation(const std::string& symbol, const std::string& quantity) {
    // Example: symbol "ABC" and quantity "100" give the prompt "close all 100 of ABC", confirmed
    // by typing YES.
    return Confirmation(fmt::format("close all {} of {}", quantity, symbol), "YES");
}

}  // namespace tessaline::tui
