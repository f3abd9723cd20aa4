/*
 * Looks up the two back ends in one fixed table, either by the name given to -b or by broker type.
 */
#include "cli/back_ends.h"

#include "core/dxtrade/connect.h"
#include "core/ibkr/connect.h"

namespace tessaline {
namespace {

constexpr BackEnd k_back_ends[] = {
    {BrokerType::Dxtrade, "dxtrade", "DXtrade", connect_dxtrade},
    {BrokerType::Ibkr, "ibkr", "IBKR", connect_ibkr},
};

}  // namespace

const BackEnd* back_end_named(const std::string& option_value) {
    for (const BackEnd& back_end : k_back_ends) {
        if (option_value == back_end.option_value) return &back_end;
    }
    return nullptr;
}

const BackEnd& back_end_of(BrokerType type) {
    for (const BackEnd& back_end : k_back_ends) {
        if (back_end.type == type) return back_end;
    }
    // An unlisted type falls back to the first entry, DXtrade, so the result is never empty.
    return k_back_ends[0];
}

}  // namespace tessaline
