#include "cli/tui/confirmation.h"

#include <fmt/format.h>

#include "cli/tui/hotkeys.h"

namespace tessaline::tui {
namespace {

constexpr std::size_t k_max_typed = 32;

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

Confirmation::Outcome Confirmation::key(int code) {
    if (outcome_ != Outcome::Pending) return outcome_;
    switch (code) {
        case keycode::k_line_feed:
        case keycode::k_return:
        case keycode::k_enter_key:
            // Only the word is yes: Enter on nothing (or on anything else) is no.
            outcome_ = !word_.empty() && same_ignoring_case(typed_, word_) ? Outcome::Confirmed
                                                                           : Outcome::Declined;
            break;
        case keycode::k_escape:
            outcome_ = Outcome::Declined;
            break;
        case keycode::k_backspace:
        case keycode::k_delete:
        case keycode::k_backspace_key:
            if (!typed_.empty()) typed_.pop_back();
            break;
        default:
            if (code > 0x20 && code < 0x7F && typed_.size() < k_max_typed) {
                typed_.push_back(static_cast<char>(code));
            }
    }
    return outcome_;
}

std::string Confirmation::line() const {
    return fmt::format("Type {} and Enter to {} (Esc: no): {}", word_, prompt_, typed_);
}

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
    return Confirmation(fmt::format("close all {} of {}", quantity, symbol), "YES");
}

}  // namespace tessaline::tui
