/*
 * Names and classifies incoming TWS messages by the id in their first field, and counts per name
 * how many arrived, decoded and failed. known() parses the id field and searches a fixed table
 * that gives each handled id a display name and, for account data, the kind of data it carries.
 * MessageCounter::count runs once per received message under a mutex, and totals() copies the
 * whole map under the same mutex, so a reader sees either all of one count or none of it. Error
 * texts have their quoted values cut off before they are kept.
 */
#include "core/ibkr/message_tally.h"

#include <fmt/format.h>

#include "core/ibkr/messages.h"
#include "core/ibkr/wire.h"

namespace tessaline::tws {
namespace {

// One table row. kind is empty for messages that carry no account data.
struct KnownMessage {
    int id;
    std::string_view name;
    std::optional<AccountDataKind> kind;
};

constexpr KnownMessage k_known[] = {
    {in::k_tick_price, "TICK_PRICE", std::nullopt},
    {in::k_tick_size, "TICK_SIZE", std::nullopt},
    {in::k_order_status, "ORDER_STATUS", AccountDataKind::Orders},
    {in::k_err_msg, "ERR_MSG", std::nullopt},
    {in::k_open_order, "OPEN_ORDER", AccountDataKind::Orders},
    {in::k_next_valid_id, "NEXT_VALID_ID", std::nullopt},
    {in::k_contract_data, "CONTRACT_DATA", std::nullopt},
    {in::k_managed_accts, "MANAGED_ACCTS", AccountDataKind::Accounts},
    {in::k_tick_generic, "TICK_GENERIC", std::nullopt},
    {in::k_tick_string, "TICK_STRING", std::nullopt},
    {in::k_current_time, "CURRENT_TIME", std::nullopt},
    {in::k_contract_data_end, "CONTRACT_DATA_END", std::nullopt},
    {in::k_open_order_end, "OPEN_ORDER_END", AccountDataKind::Orders},
    {in::k_tick_snapshot_end, "TICK_SNAPSHOT_END", std::nullopt},
    {in::k_market_data_type, "MARKET_DATA_TYPE", std::nullopt},
    {in::k_position_data, "POSITION_DATA", AccountDataKind::Positions},
    {in::k_position_end, "POSITION_END", AccountDataKind::Positions},
    {in::k_account_summary, "ACCOUNT_SUMMARY", AccountDataKind::Metrics},
    {in::k_account_summary_end, "ACCOUNT_SUMMARY_END", AccountDataKind::Metrics},
    {in::k_symbol_samples, "SYMBOL_SAMPLES", std::nullopt},
    {in::k_tick_req_params, "TICK_REQ_PARAMS", std::nullopt},
    {in::k_pnl, "PNL", AccountDataKind::Metrics},
};

// An id field that fails to parse or parses as empty has no entry. The table is small enough for a
// linear scan.
const KnownMessage* known(std::string_view id_field) {
    const auto id = parse_int64(id_field);
    if (!id || !*id) return nullptr;
    for (const KnownMessage& message : k_known)
        if (message.id == **id) return &message;
    return nullptr;
}

}  // namespace

std::string message_name(std::string_view id_field) {
    if (const KnownMessage* message = known(id_field)) return std::string(message->name);
    // Only digits reach the name: the id field is the server's text.
    std::string digits;
    // Looks at no more than the first nine characters and keeps only digits, so the name is short
    // and free of arbitrary server text. "12x4" gives "MESSAGE 124" and "abc" gives "MESSAGE ?".
    for (const char c : id_field.substr(0, 9))
        if (c >= '0' && c <= '9') digits.push_back(c);
    return fmt::format("MESSAGE {}", digits.empty() ? "?" : digits);
}

std::optional<AccountDataKind> message_kind(std::string_view id_field) {
    const KnownMessage* message = known(id_field);
    return message != nullptr ? message->kind : std::nullopt;
}

// Cuts everything from the first `: "` on. For a count error, it keeps the text only up to " is
// negative" (12 characters past the match), so "comboLegsCount is negative (-3)" gives
// "comboLegsCount is negative".
std::string without_values(std::string_view error) {
    // The decoders quote a field's text after ": \"" and counts in parentheses after "(";
    // everything from the first quote on is the value.
    std::string text(error.substr(0, error.find(": \"")));
    if (const auto negative = text.find(" is negative ("); negative != std::string::npos)
        text.resize(negative + 12);
    return text;
}

// Tallies are keyed by name, so ids whose kept digits match share one row. An empty field list
// counts under "MESSAGE ?". The kind is set only when the row is created. Only the first failure's
// text is kept; later failures just raise the count.
void MessageCounter::count(const std::vector<std::string_view>& fields, const std::string* error) {
    const std::string_view id = fields.empty() ? std::string_view() : fields.front();
    std::lock_guard lock(mutex_);
    const std::string name = message_name(id);
    auto [it, added] = tallies_.try_emplace(name);
    MessageTally& tally = it->second;
    if (added) tally.kind = message_kind(id);
    ++tally.arrived;
    if (error == nullptr) {
        ++tally.decoded;
    } else if (tally.failed++ == 0) {
        tally.first_error = without_values(*error);
    }
}

// Returns a copy, so the caller can read it without holding the lock.
MessageTallies MessageCounter::totals() const {
    std::lock_guard lock(mutex_);
    return tallies_;
}

}  // namespace tessaline::tws
