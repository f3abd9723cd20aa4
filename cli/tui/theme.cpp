/*
 * Turns the configured theme name and the NO_COLOR value into a Theme, then maps each screen Mark
 * to a CellStyle of foreground, background, bold and reverse. choose_theme starts from Dark,
 * refuses an unknown name with a message, and lets a non-empty NO_COLOR force Mono. style_of gives
 * Mono only bold and reverse on default colours, while Dark and Light share one table in which
 * Light swaps in darker foregrounds for three marks.
 */
#include "cli/tui/theme.h"

#include <fmt/format.h>

namespace tessaline::tui {

tl::expected<Theme, std::string> choose_theme(const std::optional<std::string>& configured,
                                              const std::optional<std::string>& no_color) {
    Theme theme = Theme::Dark;
    if (configured) {
        if (*configured == "dark") {
            theme = Theme::Dark;
        } else if (*configured == "light") {
            theme = Theme::Light;
        } else if (*configured == "mono") {
            theme = Theme::Mono;
        } else {
            // The error returns before NO_COLOR is looked at, so a configured "blue" is refused
            // even when NO_COLOR is "1".
            return tl::unexpected(
                fmt::format("unknown theme \"{}\" (dark, light or mono)", *configured));
        }
    }
    // NO_COLOR "" keeps the configured theme; NO_COLOR "1" with theme "light" gives Mono.
    if (no_color && !no_color->empty()) return Theme::Mono;
    return theme;
}

CellStyle style_of(Theme theme, Mark mark) {
    using C = Color;
    if (theme == Theme::Mono) {
        switch (mark) {
            case Mark::Armed:
            case Mark::LiveBadge:
                // Fields are in the order foreground, background, bold, reverse: with no colour,
                // the armed and live marks stand out by being both bold and reversed.
                return {C::Default, C::Default, true, true};
            case Mark::Selected:
                return {C::Default, C::Default, false, true};
            case Mark::Safe:
            case Mark::PaperBadge:
            case Mark::ConnectionTrouble:
            case Mark::Title:
            case Mark::Error:
                return {C::Default, C::Default, true, false};
            case Mark::ConnectionLive:
            case Mark::Help:
                return {};
        }
        return {};
    }
    // Light backgrounds need the darker foregrounds: yellow and cyan do not read on white.
    const bool light = theme == Theme::Light;
    switch (mark) {
        case Mark::Armed:
        case Mark::LiveBadge:
            return {C::White, C::Red, true, false};
        case Mark::Safe:
            return {C::Black, C::Green, false, false};
        case Mark::PaperBadge:
            return {C::Black, C::Cyan, false, false};
        case Mark::ConnectionLive:
            return {C::Green, C::Default, false, false};
        case Mark::ConnectionTrouble:
            return {light ? C::Red : C::Yellow, C::Default, true, false};
        case Mark::Title:
            return {light ? C::Blue : C::Cyan, C::Default, true, false};
        case Mark::Selected:
            return {C::Default, C::Default, false, true};
        case Mark::Error:
            return {C::Red, C::Default, true, false};
        case Mark::Help:
            return {light ? C::Blue : C::Cyan, C::Default, false, false};
    }
    return {};
}

}  // namespace tessaline::tui
