// The view's themes: which colours and attributes each mark of the screen gets. Colours are
// numbered as curses numbers COLOR_BLACK to COLOR_WHITE, so the curses layer passes them on.
#pragma once

#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "cli/tui/screen.h"

namespace tessaline::tui {

enum class Theme { Dark, Light, Mono };

// The configured `theme` ("dark" when absent, "light", "mono"); NO_COLOR set to anything but the
// empty text means mono whatever the file says. An unknown name is an error for the start.
tl::expected<Theme, std::string> choose_theme(const std::optional<std::string>& configured,
                                              const std::optional<std::string>& no_color);

enum class Color { Default = -1, Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };

struct CellStyle {
    Color foreground = Color::Default;
    Color background = Color::Default;
    bool bold = false;
    bool reverse = false;
    bool operator==(const CellStyle&) const = default;
};

CellStyle style_of(Theme theme, Mark mark);

}  // namespace tessaline::tui
