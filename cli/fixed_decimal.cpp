/*
 * Writes numbers with a fixed count of decimals. A count known only at run time is mapped onto the
 * compile-time writer. append_fixed takes the fast path when fixed_fits accepts the value and
 * hands every other value to fmt.
 */
#include "cli/fixed_decimal.h"

#include <fmt/format.h>

#include <iterator>
#include <utility>

namespace tessaline {
namespace {

template <int... Decimals>
char* write_backward(char* end, double value, int decimals,
                     std::integer_sequence<int, Decimals...>) {
    // The fold compares decimals with 0 to 9, and || stops at the first match, so decimals 3 calls
    // write_fixed_backward<3> once. A count outside 0 to 9 leaves start null.
    char* start = nullptr;
    ((decimals == Decimals ? (start = write_fixed_backward<Decimals>(end, value), true) : false) ||
     ...);
    return start;
}

}  // namespace

char* write_fixed_backward(char* end, double value, int decimals) {
    return write_backward(end, value, decimals, std::make_integer_sequence<int, 10>());
}

void append_fixed(std::string& out, double value, int decimals) {
    if (fixed_fits(value, decimals)) {
        // The backward writer uses at most k_max_fixed_size bytes before end, so this buffer holds
        // the whole text.
        char buffer[k_max_fixed_size];
        char* const end = buffer + sizeof buffer;
        const char* start = write_fixed_backward(end, value, decimals);
        out.append(start, static_cast<std::size_t>(end - start));
    } else {
        fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
    }
}

}  // namespace tessaline
