/*
 * Tests for choosing a theme from the configured name and the NO_COLOR value, and for the cell
 * style each theme gives each mark. The first test runs a table through choose_theme and checks
 * either the theme chosen or the exact refusal text. The second checks that Mono leaves each
 * listed mark at default colours, and that in all three themes the warning marks differ from their
 * calm counterparts.
 */
#include "cli/tui/theme.h"

#include <gtest/gtest.h>

namespace tessaline::tui {
namespace {

TEST(ThemeTest, ConfiguredThemeAndNoColor) {
    struct Case {
        std::optional<std::string> configured;
        std::optional<std::string> no_color;
        // nullopt means choose_theme must fail, and the else branch then expects the error that
        // names the configured value.
        std::optional<Theme> theme;  // absent: refused
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, Theme::Dark},
        {"light", std::nullopt, Theme::Light},
        {"mono", std::nullopt, Theme::Mono},
        {"light", "1", Theme::Mono},
        {std::nullopt, "", Theme::Dark},  // an empty NO_COLOR does not count
        {"Dark", std::nullopt, std::nullopt},
        {"solarized", "1", std::nullopt},  // a bad file is reported even under NO_COLOR
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured.value_or("(none)") + " / " + c.no_color.value_or("(unset)"));
        const auto theme = choose_theme(c.configured, c.no_color);
        if (c.theme) {
            // ASSERT rather than EXPECT, so the dereference on the next line never runs on an
            // error result; the error text is printed on failure.
            ASSERT_TRUE(theme) << theme.error();
            EXPECT_EQ(*theme, *c.theme);
        } else {
            ASSERT_FALSE(theme);
            // Only rows with a configured name expect a refusal, so *c.configured is set here.
            EXPECT_EQ(theme.error(),
                      "unknown theme \"" + *c.configured + "\" (dark, light or mono)");
        }
    }
}

TEST(ThemeTest, MonoUsesNoColourAndTheWarningsStandOutInEveryTheme) {
    // Each mark listed here must keep default foreground and background under Mono; a mark left
    // out of this list is not checked.
    const Mark marks[] = {Mark::Armed,      Mark::Safe,           Mark::LiveBadge,
                          Mark::PaperBadge, Mark::ConnectionLive, Mark::ConnectionTrouble,
                          Mark::Title,      Mark::Selected,       Mark::Error,
                          Mark::Help};
    for (const Mark mark : marks) {
        const CellStyle mono = style_of(Theme::Mono, mark);
        // The mark is printed as its integer so a failure names which one.
        EXPECT_EQ(mono.foreground, Color::Default) << static_cast<int>(mark);
        EXPECT_EQ(mono.background, Color::Default) << static_cast<int>(mark);
    }
    for (const Theme theme : {Theme::Dark, Theme::Light, Theme::Mono}) {
        SCOPED_TRACE(static_cast<int>(theme));
        // ARMED and LIVE never look like SAFE and PAPER.
        EXPECT_NE(style_of(theme, Mark::Armed), style_of(theme, Mark::Safe));
        EXPECT_NE(style_of(theme, Mark::LiveBadge), style_of(theme, Mark::PaperBadge));
        EXPECT_NE(style_of(theme, Mark::ConnectionTrouble), style_of(theme, Mark::ConnectionLive));
        // An error must never be drawn as the all-default style in any theme, Mono included.
        EXPECT_NE(style_of(theme, Mark::Error), CellStyle{});
    }
    // One colour is pinned: in Light, connection trouble is drawn with a red foreground.
    EXPECT_EQ(style_of(Theme::Light, Mark::ConnectionTrouble).foreground, Color::Red);
}

}  // namespace
}  // namespace tessaline::tui
