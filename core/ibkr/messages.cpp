/*
 * Decodes TWS API messages from their split fields into typed records, and encodes outgoing
 * requests as field lists. decode_message reads the message id and dispatches to one decoder per
 * handled type, passing the server version where the layout depends on it. Unhandled ids become
 * Unhandled, and a decoder error is prefixed with the message id. Each decoder walks one
 * FieldReader in wire order, reading the fields it keeps and skipping the others by count, so a
 * wrong count shifts every later field. peek_request_id gets a request id for routing without a
 * full decode; is_informational and the tick helpers classify errors and ticks. The encoders build
 * requests with FieldWriter in the exact field order TWS expects.
 */
#include "core/ibkr/messages.h"

#include <fmt/format.h>

// Reads one value into `target`, or returns the reader's error from the enclosing decoder.
#define TWS_READ(target, expr)                                                  \
    do {                                                                        \
        auto tws_read_result_ = (expr);                                         \
        if (!tws_read_result_) return tl::unexpected(tws_read_result_.error()); \
        (target) = std::move(*tws_read_result_);                                \
    } while (0)
// Like TWS_READ but discards the value. It is used for version fields and for fields that are not
// kept, and it still fails when the field is missing. Both macros return from the enclosing
// function, so they fit only in functions that return a Decoded result.
#define TWS_SKIP(expr)                                                          \
    do {                                                                        \
        auto tws_skip_result_ = (expr);                                         \
        if (!tws_skip_result_) return tl::unexpected(tws_skip_result_.error()); \
    } while (0)

namespace tessaline::tws {
namespace {

// Server versions at which the layouts below change.
constexpr int k_sv_duration = 158;
constexpr int k_sv_post_to_ats = 160;
constexpr int k_sv_auto_cancel_parent = 162;
constexpr int k_sv_fractional_size_support = 163;
constexpr int k_sv_size_rules = 164;
constexpr int k_sv_advanced_order_reject = 166;
constexpr int k_sv_manual_order_time = 169;
constexpr int k_sv_peg_best_peg_mid_offsets = 170;
constexpr int k_sv_bond_issuer_id = 176;
// Below this version, open orders and place-order requests carry one more field (faProfile).
constexpr int k_sv_fa_profile_desupport = 177;

// The version field that follows the id of these outgoing messages.
namespace version {
constexpr int k_req_current_time = 1;
constexpr int k_start_api = 2;
constexpr int k_req_managed_accts = 1;
constexpr int k_req_account_summary = 1;
constexpr int k_cancel_account_summary = 1;
constexpr int k_req_positions = 1;
constexpr int k_cancel_positions = 1;
constexpr int k_req_all_open_orders = 1;
constexpr int k_cancel_order = 1;
// REQ_PNL, CANCEL_PNL, REQ_MATCHING_SYMBOLS and PLACE_ORDER are encoded without a version field,
// so they have no entry here.
constexpr int k_req_contract_data = 8;
constexpr int k_req_market_data_type = 1;
constexpr int k_req_mkt_data = 11;
constexpr int k_cancel_mkt_data = 2;
}  // namespace version

// An empty count reads as 0. A negative count fails, and so does one whose items cannot fit in the
// remaining fields: with per_item 8 and 20 fields left, 20/8 = 2, so a count of 3 fails. Dividing
// the remaining count instead of multiplying n cannot overflow, and it bounds the n * width skips
// below. A per_item of 0 turns the length check off.
Decoded<std::size_t> count_field(FieldReader& r, const char* name, std::size_t per_item) {
    std::int32_t count = 0;
    TWS_READ(count, r.int32_or(name, 0));
    if (count < 0) return tl::unexpected(fmt::format("{} is negative ({})", name, count));
    const auto n = static_cast<std::size_t>(count);
    if (per_item > 0 && r.remaining() / per_item < n) {
        return tl::unexpected(fmt::format("{} of {} runs past the end of the message", name, n));
    }
    return n;
}

// Splits the comma-separated list, trims spaces from each item and drops empty ones, so " A1,
// A2,," gives {A1, A2}. Looping while begin <= size also reads the item after the last comma.
// After it, begin becomes size + 1 and the loop stops.
Decoded<ManagedAccounts> decode_managed_accounts(FieldReader& r) {
    ManagedAccounts m;
    std::string_view list;
    TWS_SKIP(r.view("version"));
    TWS_READ(list, r.view("accountsList"));
    std::size_t begin = 0;
    while (begin <= list.size()) {
        std::size_t comma = list.find(',', begin);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view item = list.substr(begin, comma - begin);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) m.accounts.emplace_back(item);
        begin = comma + 1;
    }
    return m;
}

// An empty order id fails the decode instead of yielding 0.
Decoded<NextValidId> decode_next_valid_id(FieldReader& r) {
    NextValidId m;
    std::optional<std::int32_t> id;
    TWS_SKIP(r.view("version"));
    TWS_READ(id, r.int32("orderId"));
    if (!id) return tl::unexpected(std::string("next valid id is empty"));
    m.order_id = *id;
    return m;
}

// An empty time field reads as 0 seconds.
Decoded<CurrentTime> decode_current_time(FieldReader& r) {
    CurrentTime m;
    std::optional<std::int64_t> t;
    TWS_SKIP(r.view("version"));
    TWS_READ(t, r.int64("time"));
    m.epoch_seconds = t.value_or(0);
    return m;
}

// An empty reqId becomes -1. Every row carries one tag with its value and currency as text;
// parse_summary_value turns them into numbers later.
Decoded<AccountSummaryRow> decode_account_summary(FieldReader& r) {
    AccountSummaryRow m;
    TWS_SKIP(r.view("version"));
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    TWS_READ(m.account, r.text("account"));
    TWS_READ(m.tag, r.text("tag"));
    TWS_READ(m.value, r.text("value"));
    TWS_READ(m.currency, r.text("currency"));
    return m;
}

// Shared by the end messages whose only content after the version is a request id.
Decoded<std::int32_t> decode_versioned_req_id(FieldReader& r) {
    std::int32_t id = -1;
    TWS_SKIP(r.view("version"));
    TWS_READ(id, r.int32_or("reqId", -1));
    return id;
}

// The message's own version decides the trailing fields: tradingClass from version 2 and avgCost
// from version 3. An empty version counts as 3. parse_decimal's error is folded into an unknown
// position, so a bad size still yields the row.
Decoded<PositionRow> decode_position(FieldReader& r) {
    PositionRow m;
    std::optional<std::int32_t> version;
    TWS_READ(version, r.int32("version"));
    TWS_READ(m.account, r.text("account"));
    TWS_READ(m.contract.con_id, r.int32_or("conId", 0));
    TWS_READ(m.contract.symbol, r.text("symbol"));
    TWS_READ(m.contract.sec_type, r.text("secType"));
    TWS_READ(m.contract.last_trade_date, r.text("lastTradeDateOrContractMonth"));
    TWS_READ(m.contract.strike, r.number("strike"));
    TWS_READ(m.contract.right, r.text("right"));
    TWS_READ(m.contract.multiplier, r.text("multiplier"));
    TWS_READ(m.contract.exchange, r.text("exchange"));
    TWS_READ(m.contract.currency, r.text("currency"));
    TWS_READ(m.contract.local_symbol, r.text("localSymbol"));
    if (version.value_or(3) >= 2) TWS_READ(m.contract.trading_class, r.text("tradingClass"));
    std::string_view position;
    TWS_READ(position, r.view("position"));
    // A size that is not a number is kept as an unknown size rather than failing the row.
    m.position = parse_decimal(position).value_or(std::nullopt);
    if (version.value_or(3) >= 3) TWS_READ(m.avg_cost, r.number("avgCost"));
    return m;
}

// P&L has no version field, so reqId directly follows the message id. This matches position 1 in
// peek_request_id.
Decoded<PnlUpdate> decode_pnl(FieldReader& r) {
    PnlUpdate m;
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    TWS_READ(m.daily, r.number("dailyPnL"));
    TWS_READ(m.unrealized, r.number("unrealizedPnL"));
    TWS_READ(m.realized, r.number("realizedPnL"));
    return m;
}

// mktCapPrice is skipped, not read, but it must still be present: a message cut short before it
// fails.
Decoded<OrderStatus> decode_order_status(FieldReader& r) {
    OrderStatus m;
    std::optional<std::int64_t> perm;
    TWS_READ(m.order_id, r.int32_or("orderId", 0));
    TWS_READ(m.status, r.text("status"));
    TWS_READ(m.filled, r.decimal("filled"));
    TWS_READ(m.remaining, r.decimal("remaining"));
    TWS_READ(m.avg_fill_price, r.number("avgFillPrice"));
    TWS_READ(perm, r.int64("permId"));
    m.perm_id = perm.value_or(0);
    TWS_READ(m.parent_id, r.int32_or("parentId", 0));
    TWS_READ(m.last_fill_price, r.number("lastFillPrice"));
    TWS_READ(m.client_id, r.int32_or("clientId", 0));
    TWS_READ(m.why_held, r.text("whyHeld"));
    TWS_SKIP(r.skip(1, "mktCapPrice"));
    return m;
}

// Skips one order condition after its type field.
Decoded<void> skip_condition(FieldReader& r) {
    std::int32_t type = 0;
    TWS_READ(type, r.int32_or("conditionType", 0));
    std::size_t fields = 0;
    switch (type) {
        case 1:
            fields = 6;
            break;  // price
        case 3:     // time
        case 4:     // margin
            fields = 3;
            break;
        case 5:
            fields = 4;
            break;  // execution
        case 6:     // volume
        case 7:     // percent change
            fields = 5;
            break;
        default:
            return tl::unexpected(fmt::format("unknown order condition type {}", type));
    }
    return r.skip(fields, "order condition");
}

// Keeps the contract, action, quantities, prices, tif, account, openClose, orderRef, ids,
// outsideRth, goodTillDate, parentId, status, commission and warning. Every other field is skipped
// by a counted number that must match TWS's layout for this server version exactly, because one
// wrong count misreads every field after it.
Decoded<OpenOrder> decode_open_order(FieldReader& r, int sv) {
    OpenOrder m;
    std::optional<std::int64_t> perm;
    TWS_READ(m.order_id, r.int32_or("orderId", 0));
    TWS_READ(m.contract.con_id, r.int32_or("conId", 0));
    TWS_READ(m.contract.symbol, r.text("symbol"));
    TWS_READ(m.contract.sec_type, r.text("secType"));
    TWS_READ(m.contract.last_trade_date, r.text("lastTradeDateOrContractMonth"));
    TWS_READ(m.contract.strike, r.number("strike"));
    TWS_READ(m.contract.right, r.text("right"));
    TWS_READ(m.contract.multiplier, r.text("multiplier"));
    TWS_READ(m.contract.exchange, r.text("exchange"));
    TWS_READ(m.contract.currency, r.text("currency"));
    TWS_READ(m.contract.local_symbol, r.text("localSymbol"));
    TWS_READ(m.contract.trading_class, r.text("tradingClass"));
    TWS_READ(m.action, r.text("action"));
    TWS_READ(m.total_quantity, r.decimal("totalQuantity"));
    TWS_READ(m.order_type, r.text("orderType"));
    TWS_READ(m.limit_price, r.number("lmtPrice"));
    TWS_READ(m.aux_price, r.number("auxPrice"));
    TWS_READ(m.tif, r.text("tif"));
    TWS_SKIP(r.skip(1, "ocaGroup"));
    TWS_READ(m.account, r.text("account"));
    TWS_READ(m.open_close, r.text("openClose"));
    TWS_SKIP(r.skip(1, "origin"));
    TWS_READ(m.order_ref, r.text("orderRef"));
    TWS_READ(m.client_id, r.int32_or("clientId", 0));
    TWS_READ(perm, r.int64("permId"));
    m.perm_id = perm.value_or(0);
    TWS_READ(m.outside_rth, r.boolean("outsideRth"));
    // hidden, discretionaryAmt, goodAfterTime, sharesAllocation, faGroup, faMethod,
    // faPercentage, then faProfile below server version 177, then modelCode.
    TWS_SKIP(r.skip(sv < k_sv_fa_profile_desupport ? 9 : 8, "hidden .. modelCode"));
    TWS_READ(m.good_till_date, r.text("goodTillDate"));
    // rule80A .. nbboPriceCap (#36-#56).
    TWS_SKIP(r.skip(21, "rule80A .. nbboPriceCap"));
    TWS_READ(m.parent_id, r.int32_or("parentId", 0));
    TWS_SKIP(r.skip(3, "triggerMethod, volatility, volatilityType"));
    std::string_view delta_neutral_type;
    TWS_READ(delta_neutral_type, r.view("deltaNeutralOrderType"));
    TWS_SKIP(r.skip(1, "deltaNeutralAuxPrice"));
    // TWS also sends the literal "None" here, which counts as present.
    if (!delta_neutral_type.empty()) TWS_SKIP(r.skip(8, "delta-neutral block"));
    // continuousUpdate .. comboLegsDescrip (#63-#69).
    TWS_SKIP(r.skip(7, "continuousUpdate .. comboLegsDescrip"));
    // Each list count is checked against the remaining fields at its per-item width before
    // skipping: combo legs take 8 fields, order combo leg prices 1, and smart routing params 2.
    // That check keeps each product below within the message.
    std::size_t n = 0;
    TWS_READ(n, count_field(r, "comboLegsCount", 8));
    TWS_SKIP(r.skip(n * 8, "combo legs"));
    TWS_READ(n, count_field(r, "orderComboLegsCount", 1));
    TWS_SKIP(r.skip(n, "order combo leg prices"));
    TWS_READ(n, count_field(r, "smartComboRoutingParamsCount", 2));
    TWS_SKIP(r.skip(n * 2, "smart combo routing params"));
    TWS_SKIP(r.skip(2, "scaleInitLevelSize, scaleSubsLevelSize"));
    std::optional<double> scale_increment;
    TWS_READ(scale_increment, r.number("scalePriceIncrement"));
    // The scale block follows only a positive price increment. An empty or zero increment skips
    // nothing.
    if (scale_increment && *scale_increment > 0.0) TWS_SKIP(r.skip(7, "scale block"));
    std::string_view hedge_type;
    TWS_READ(hedge_type, r.view("hedgeType"));
    // hedgeParam is present only after a non-empty hedge type.
    if (!hedge_type.empty()) TWS_SKIP(r.skip(1, "hedgeParam"));
    TWS_SKIP(r.skip(4, "optOutSmartRouting .. notHeld"));
    bool delta_neutral_contract = false;
    TWS_READ(delta_neutral_contract, r.boolean("deltaNeutralContractPresent"));
    if (delta_neutral_contract) TWS_SKIP(r.skip(3, "delta-neutral contract"));
    std::string_view algo;
    TWS_READ(algo, r.view("algoStrategy"));
    // An algo parameter list follows only a non-empty algo strategy.
    if (!algo.empty()) {
        TWS_READ(n, count_field(r, "algoParamsCount", 2));
        TWS_SKIP(r.skip(n * 2, "algo params"));
    }
    TWS_SKIP(r.skip(2, "solicited, whatIf"));
    TWS_READ(m.status, r.text("orderState.status"));
    TWS_SKIP(r.skip(9, "margin fields"));
    TWS_READ(m.commission, r.number("commission"));
    TWS_SKIP(r.skip(2, "minCommission, maxCommission"));
    TWS_READ(m.commission_currency, r.text("commissionCurrency"));
    TWS_READ(m.warning_text, r.text("warningText"));
    // Nothing after this point is needed; the order conditions and the version-dependent tail
    // are still walked so that a message cut short there is reported.
    TWS_SKIP(r.skip(2, "randomizeSize, randomizePrice"));
    // Both spellings of the benchmark-pegged type carry the extra five fields.
    if (m.order_type == "PEG BENCH" || m.order_type == "PEGBENCH") {
        TWS_SKIP(r.skip(5, "pegged-to-benchmark block"));
    }
    TWS_READ(n, count_field(r, "conditionsCount", 1));
    for (std::size_t i = 0; i < n; ++i) TWS_SKIP(skip_condition(r));
    // The two condition flags appear only when there is at least one condition.
    if (n > 0) TWS_SKIP(r.skip(2, "conditionsIgnoreRth, conditionsCancelOrder"));
    // adjustedOrderType .. usePriceMgmtAlgo (#103-#118).
    std::size_t tail = 16;
    if (sv >= k_sv_duration) ++tail;
    if (sv >= k_sv_post_to_ats) ++tail;
    if (sv >= k_sv_auto_cancel_parent) ++tail;
    if (sv >= k_sv_peg_best_peg_mid_offsets) tail += 5;
    TWS_SKIP(r.skip(tail, "adjustedOrderType .. end"));
    return m;
}

// Each description has at least six fields, from conId through the derivative count, which bounds
// the count check. Description and issuerId exist only from the bond-issuer-id version on, and the
// description is unescaped.
Decoded<SymbolSamples> decode_symbol_samples(FieldReader& r, int sv) {
    SymbolSamples m;
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    std::size_t n = 0;
    TWS_READ(n, count_field(r, "count", 6));
    for (std::size_t i = 0; i < n; ++i) {
        ContractDescription d;
        TWS_READ(d.contract.con_id, r.int32_or("conId", 0));
        TWS_READ(d.contract.symbol, r.text("symbol"));
        TWS_READ(d.contract.sec_type, r.text("secType"));
        TWS_READ(d.contract.primary_exchange, r.text("primaryExchange"));
        TWS_READ(d.contract.currency, r.text("currency"));
        std::size_t m_count = 0;
        TWS_READ(m_count, count_field(r, "derivativeSecTypesCount", 1));
        for (std::size_t k = 0; k < m_count; ++k) {
            std::string type;
            TWS_READ(type, r.text("derivativeSecType"));
            d.derivative_sec_types.push_back(std::move(type));
        }
        if (sv >= k_sv_bond_issuer_id) {
            std::string description;
            TWS_READ(description, r.text("description"));
            d.contract.description = decode_java_escapes(description);
            TWS_SKIP(r.skip(1, "issuerId"));
        }
        m.descriptions.push_back(std::move(d));
    }
    return m;
}

// Below the size-rules version the message carries a version field and mdSizeMultiplier.
// sizeMinTick appears only at exactly the fractional-size version. Min size, size increment and
// suggested increment appear from the size-rules version on.
Decoded<ContractDetails> decode_contract_data(FieldReader& r, int sv) {
    ContractDetails m;
    if (sv < k_sv_size_rules) TWS_SKIP(r.skip(1, "version"));
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    TWS_READ(m.contract.symbol, r.text("symbol"));
    TWS_READ(m.contract.sec_type, r.text("secType"));
    TWS_READ(m.contract.last_trade_date, r.text("lastTradeDateOrContractMonth"));
    TWS_READ(m.contract.strike, r.number("strike"));
    TWS_READ(m.contract.right, r.text("right"));
    TWS_READ(m.contract.exchange, r.text("exchange"));
    TWS_READ(m.contract.currency, r.text("currency"));
    TWS_READ(m.contract.local_symbol, r.text("localSymbol"));
    TWS_READ(m.market_name, r.text("marketName"));
    TWS_READ(m.contract.trading_class, r.text("tradingClass"));
    TWS_READ(m.contract.con_id, r.int32_or("conId", 0));
    TWS_READ(m.min_tick, r.number("minTick"));
    if (sv < k_sv_size_rules) TWS_SKIP(r.skip(1, "mdSizeMultiplier"));
    TWS_READ(m.contract.multiplier, r.text("multiplier"));
    TWS_READ(m.order_types, r.text("orderTypes"));
    TWS_READ(m.valid_exchanges, r.text("validExchanges"));
    TWS_SKIP(r.skip(2, "priceMagnifier, underConId"));
    std::string long_name;
    TWS_READ(long_name, r.text("longName"));
    m.long_name = decode_java_escapes(long_name);
    TWS_READ(m.contract.primary_exchange, r.text("primaryExchange"));
    TWS_SKIP(r.skip(1, "contractMonth"));
    TWS_READ(m.industry, r.text("industry"));
    TWS_READ(m.category, r.text("category"));
    TWS_READ(m.subcategory, r.text("subcategory"));
    TWS_READ(m.time_zone_id, r.text("timeZoneId"));
    TWS_READ(m.trading_hours, r.text("tradingHours"));
    TWS_READ(m.liquid_hours, r.text("liquidHours"));
    TWS_SKIP(r.skip(2, "evRule, evMultiplier"));
    std::size_t n = 0;
    TWS_READ(n, count_field(r, "secIdListCount", 2));
    TWS_SKIP(r.skip(n * 2, "secIdList"));
    TWS_SKIP(r.skip(5, "aggGroup .. realExpirationDate"));
    TWS_READ(m.stock_type, r.text("stockType"));
    if (sv == k_sv_fractional_size_support) TWS_SKIP(r.skip(1, "sizeMinTick"));
    if (sv >= k_sv_size_rules) {
        TWS_READ(m.min_size, r.decimal("minSize"));
        TWS_READ(m.size_increment, r.decimal("sizeIncrement"));
        TWS_SKIP(r.skip(1, "suggestedSizeIncrement"));
    }
    return m;
}

// An empty id becomes -1. The decoder does not decide whether the id is a request or an order id;
// routing does that by range. The reject JSON is read only when a field remains, so a message cut
// just before it still decodes.
Decoded<ErrorMessage> decode_error(FieldReader& r, int sv) {
    ErrorMessage m;
    TWS_SKIP(r.view("version"));
    TWS_READ(m.id, r.int32_or("id", -1));
    TWS_READ(m.code, r.int32_or("errorCode", 0));
    std::string text;
    TWS_READ(text, r.text("errorMsg"));
    m.message = decode_java_escapes(text);
    // The trailing JSON is optional in practice: an empty last field is sometimes cut.
    if (sv >= k_sv_advanced_order_reject && r.remaining() > 0) {
        TWS_READ(text, r.text("advancedOrderRejectJson"));
        m.advanced_order_reject_json = decode_java_escapes(text);
    }
    return m;
}

// Size and the attribute mask are each read only when fields remain. A short tick decodes without
// a size, and with the attributes left at their default.
Decoded<TickPrice> decode_tick_price(FieldReader& r) {
    TickPrice m;
    TWS_SKIP(r.view("version"));
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    TWS_READ(m.tick_type, r.int32_or("tickType", -1));
    TWS_READ(m.price, r.number("price"));
    // Older servers sent neither the size nor the attributes.
    if (r.remaining() > 0) TWS_READ(m.size, r.decimal("size"));
    if (r.remaining() > 0) TWS_READ(m.attributes, r.int32_or("attrMask", 0));
    return m;
}

Decoded<TickSize> decode_tick_size(FieldReader& r) {
    TickSize m;
    TWS_SKIP(r.view("version"));
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    TWS_READ(m.tick_type, r.int32_or("tickType", -1));
    TWS_READ(m.size, r.decimal("size"));
    return m;
}

Decoded<TickGeneric> decode_tick_generic(FieldReader& r) {
    TickGeneric m;
    TWS_SKIP(r.view("version"));
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    TWS_READ(m.tick_type, r.int32_or("tickType", -1));
    TWS_READ(m.value, r.number("value"));
    return m;
}

Decoded<TickString> decode_tick_string(FieldReader& r) {
    TickString m;
    TWS_SKIP(r.view("version"));
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    TWS_READ(m.tick_type, r.int32_or("tickType", -1));
    TWS_READ(m.value, r.text("value"));
    return m;
}

Decoded<MarketDataType> decode_market_data_type(FieldReader& r) {
    MarketDataType m;
    TWS_SKIP(r.view("version"));
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    TWS_READ(m.type, r.int32_or("marketDataType", 0));
    return m;
}

// There is no version field, so reqId is at position 1, matching peek_request_id.
Decoded<TickReqParams> decode_tick_req_params(FieldReader& r) {
    TickReqParams m;
    TWS_READ(m.req_id, r.int32_or("reqId", -1));
    TWS_READ(m.min_tick, r.number("minTick"));
    TWS_READ(m.bbo_exchange, r.text("bboExchange"));
    TWS_READ(m.snapshot_permissions, r.int32_or("snapshotPermissions", 0));
    return m;
}

// Lifts a typed decode result into the Message variant and passes its error text through
// unchanged.
template <typename T>
Decoded<Message> as_message(Decoded<T> decoded) {
    if (!decoded) return tl::unexpected(decoded.error());
    return Message(std::move(*decoded));
}

}  // namespace

// The message id must be present and numeric, otherwise the decode fails before any dispatch.
Decoded<Message> decode_message(const std::vector<std::string_view>& fields, int sv) {
    FieldReader r(fields);
    std::optional<std::int32_t> msg_id;
    TWS_READ(msg_id, r.int32("message id"));
    if (!msg_id) return tl::unexpected(std::string("empty message id"));
    // Starts as an error with empty text. Every case assigns its own result.
    Decoded<Message> result = tl::unexpected(std::string());
    switch (*msg_id) {
        case in::k_managed_accts:
            result = as_message(decode_managed_accounts(r));
            break;
        case in::k_next_valid_id:
            result = as_message(decode_next_valid_id(r));
            break;
        case in::k_current_time:
            result = as_message(decode_current_time(r));
            break;
        case in::k_account_summary:
            result = as_message(decode_account_summary(r));
            break;
        case in::k_account_summary_end:
            result = decode_versioned_req_id(r).map(
                [](std::int32_t id) { return Message(AccountSummaryEnd{id}); });
            break;
        case in::k_position_data:
            result = as_message(decode_position(r));
            break;
        case in::k_position_end:
            // PositionEnd and OpenOrderEnd read no fields, so any fields after the id are ignored.
            result = Message(PositionEnd{});
            break;
        case in::k_pnl:
            result = as_message(decode_pnl(r));
            break;
        case in::k_open_order:
            result = as_message(decode_open_order(r, sv));
            break;
        case in::k_order_status:
            result = as_message(decode_order_status(r));
            break;
        case in::k_open_order_end:
            result = Message(OpenOrderEnd{});
            break;
        case in::k_symbol_samples:
            result = as_message(decode_symbol_samples(r, sv));
            break;
        case in::k_contract_data:
            result = as_message(decode_contract_data(r, sv));
            break;
        case in::k_contract_data_end:
            result = decode_versioned_req_id(r).map(
                [](std::int32_t id) { return Message(ContractDataEnd{id}); });
            break;
        case in::k_err_msg:
            result = as_message(decode_error(r, sv));
            break;
        case in::k_tick_price:
            result = as_message(decode_tick_price(r));
            break;
        case in::k_tick_size:
            result = as_message(decode_tick_size(r));
            break;
        case in::k_tick_generic:
            result = as_message(decode_tick_generic(r));
            break;
        case in::k_tick_string:
            result = as_message(decode_tick_string(r));
            break;
        case in::k_tick_snapshot_end:
            result = decode_versioned_req_id(r).map(
                [](std::int32_t id) { return Message(TickSnapshotEnd{id}); });
            break;
        case in::k_market_data_type:
            result = as_message(decode_market_data_type(r));
            break;
        case in::k_tick_req_params:
            result = as_message(decode_tick_req_params(r));
            break;
        default:
            // An id with no decoder is still a successful decode, so an unhandled message is not
            // reported as malformed.
            result = Message(Unhandled{*msg_id});
            break;
    }
    if (!result) {
        // Wraps the decoder's text as "malformed message <id>: <text>". The id is the parsed
        // message id.
        return tl::unexpected(fmt::format("malformed message {}: {}", *msg_id, result.error()));
    }
    return result;
}

// Reads the request id straight from its field position without decoding the rest: position 2 for
// messages with a version field before the id, position 1 for those without. For ERR_MSG the value
// may be an order id, and is_request_id tells the two apart.
std::optional<std::int32_t> peek_request_id(const std::vector<std::string_view>& fields) {
    // Gives nothing for an empty message, a non-numeric or empty id field, or an id with no
    // request id.
    if (fields.empty()) return std::nullopt;
    const auto id = parse_int64(fields[0]);
    if (!id || !*id) return std::nullopt;
    std::size_t at = 0;
    switch (**id) {
        case in::k_account_summary:
        case in::k_account_summary_end:
        case in::k_contract_data_end:
        case in::k_err_msg:
        case in::k_tick_price:
        case in::k_tick_size:
        case in::k_tick_generic:
        case in::k_tick_string:
        case in::k_tick_snapshot_end:
        case in::k_market_data_type:
            at = 2;
            break;
        case in::k_tick_req_params:
        case in::k_pnl:
        case in::k_symbol_samples:
        case in::k_contract_data:
            at = 1;
            break;
        default:
            return std::nullopt;
    }
    // A missing, empty or non-numeric field, or a value outside int32, also gives nothing, so a
    // malformed message is never routed by a truncated id.
    if (fields.size() <= at) return std::nullopt;
    const auto value = parse_int64(fields[at]);
    if (!value || !*value || **value < INT32_MIN || **value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(**value);
}

// True for the listed codes and for any code from 2100 through 2169 inclusive: 2104 gives true and
// 2170 gives false. Every other code is treated as an error.
bool is_informational(std::int32_t code) {
    switch (code) {
        case 399:  // order warnings: the order stays live
        case 404:
        case 10090:  // part of the market data is not subscribed: the rest keeps coming
        case 10091:
        case 10167:  // not subscribed, delayed data shown instead
        case 10197:  // no data during a competing live session: it resumes on the same id
            return true;
        default:
            return code >= 2100 && code <= 2169;
    }
}

// Maps a delayed tick type to its live counterpart through the table at tick_type - 66. For
// example, 68 is index 2 and gives 4, and 76 gives 14. Types outside the delayed set come back
// unchanged.
std::int32_t live_tick_type(std::int32_t tick_type) {
    // Delayed 66..76 in order: bid, ask, last, bid size, ask size, last size, high, low,
    // volume, close, open.
    static constexpr std::int32_t k_from_delayed[] = {1, 2, 4, 0, 3, 5, 6, 7, 8, 9, 14};
    if (tick_type >= 66 && tick_type <= 76) return k_from_delayed[tick_type - 66];
    if (tick_type == tick::k_delayed_last_timestamp) return tick::k_last_timestamp;
    if (tick_type == 90) return 49;  // halted
    return tick_type;
}

// A type is delayed exactly when the mapping changes it. This holds because every value the
// mapping returns for a delayed type differs from that type.
bool is_delayed_tick_type(std::int32_t tick_type) { return live_tick_type(tick_type) != tick_type; }

// START_API sends the id, the version and the client id, then one empty field.
Decoded<std::string> encode_start_api(std::int32_t client_id) {
    return FieldWriter()
        .integer(out::k_start_api)
        .integer(version::k_start_api)
        .integer(client_id)
        .empty()
        .finish();
}

Decoded<std::string> encode_req_managed_accounts() {
    return FieldWriter()
        .integer(out::k_req_managed_accts)
        .integer(version::k_req_managed_accts)
        .finish();
}

Decoded<std::string> encode_req_current_time() {
    return FieldWriter()
        .integer(out::k_req_current_time)
        .integer(version::k_req_current_time)
        .finish();
}

// group and tags are sent as given. The request id is what the summary rows and the end message
// carry back.
Decoded<std::string> encode_req_account_summary(std::int32_t req_id, std::string_view group,
                                                std::string_view tags) {
    return FieldWriter()
        .integer(out::k_req_account_summary)
        .integer(version::k_req_account_summary)
        .integer(req_id)
        .text(group)
        .text(tags)
        .finish();
}

Decoded<std::string> encode_cancel_account_summary(std::int32_t req_id) {
    return FieldWriter()
        .integer(out::k_cancel_account_summary)
        .integer(version::k_cancel_account_summary)
        .integer(req_id)
        .finish();
}

Decoded<std::string> encode_req_positions() {
    return FieldWriter().integer(out::k_req_positions).integer(version::k_req_positions).finish();
}

Decoded<std::string> encode_cancel_positions() {
    return FieldWriter()
        .integer(out::k_cancel_positions)
        .integer(version::k_cancel_positions)
        .finish();
}

// Has no version field, so the request id follows the message id, as in the P&L answers.
Decoded<std::string> encode_req_pnl(std::int32_t req_id, std::string_view account,
                                    std::string_view model_code) {
    return FieldWriter()
        .integer(out::k_req_pnl)
        .integer(req_id)
        .text(account)
        .text(model_code)
        .finish();
}

Decoded<std::string> encode_cancel_pnl(std::int32_t req_id) {
    return FieldWriter().integer(out::k_cancel_pnl).integer(req_id).finish();
}

Decoded<std::string> encode_req_all_open_orders() {
    return FieldWriter()
        .integer(out::k_req_all_open_orders)
        .integer(version::k_req_all_open_orders)
        .finish();
}

// Builds its own stock contract: conId 0, STK, SMART, USD, everything else empty. The limit price
// is sent only for LMT and STP LMT, and the aux price only for STP and STP LMT; for MKT both are
// empty. All the fields after that are defaults in the order TWS expects, so adding or dropping
// one shifts every later field.
Decoded<std::string> encode_place_order(int sv, std::int32_t order_id, std::string_view symbol,
                                        const StockOrder& order) {
    FieldWriter w;
    // Contract: conId, symbol, secType, lastTradeDate, strike, right, multiplier, exchange,
    // primaryExchange, currency, localSymbol, tradingClass, secIdType, secId.
    w.integer(out::k_place_order).integer(order_id).integer(0).text(symbol).text("STK");
    // Four empties cover lastTradeDate, strike, right and multiplier. The exchange and currency
    // are followed by empty primaryExchange, localSymbol, tradingClass, secIdType and secId.
    w.empty(4).text("SMART").empty().text("USD").empty(4);
    // Main order fields.
    w.text(order.action).number(order.quantity).text(order.order_type);
    const bool stop = order.order_type == "STP" || order.order_type == "STP LMT";
    w.number(order.order_type == "LMT" || order.order_type == "STP LMT" ? order.limit_price
                                                                        : std::nullopt);
    w.number(stop ? order.aux_price : std::nullopt);  // auxPrice
    w.text(order.tif).empty().text(order.account);
    w.empty();                                                 // openClose
    // The order ref travels back in the open order's orderRef field, where ibkr_order_to_model
    // turns it into clientOrderId.
    w.integer(0).text(order.order_ref);                        // origin (customer), orderRef
    w.integer(1);                                              // transmit
    w.integer(0).integer(0).integer(0).integer(0).integer(0);  // parentId .. triggerMethod
    w.integer(0).integer(0);                                   // outsideRth, hidden
    w.empty().integer(0);                                      // sharesAllocation, discretionaryAmt
    w.empty(2);                                                // goodAfterTime, goodTillDate
    w.empty(3);                                                // faGroup, faMethod, faPercentage
    // Sent only below the faProfile version, matching the extra field decode_open_order skips
    // there.
    if (sv < k_sv_fa_profile_desupport) w.empty();             // faProfile
    w.empty();                                                 // modelCode
    w.integer(0).empty().integer(-1);  // shortSaleSlot, designatedLocation, exemptCode
    w.integer(0).empty().empty();      // ocaType, rule80A, settlingFirm
    w.integer(0).empty().empty();      // allOrNone, minQty, percentOffset
    w.integer(0).integer(0).empty();   // eTradeOnly, firmQuoteOnly, nbboPriceCap
    w.integer(0);                      // auctionStrategy
    w.empty(5);    // startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
    w.integer(0);  // overridePercentageConstraints
    w.empty(4);    // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice
    w.integer(0);  // continuousUpdate
    w.empty(3);    // referencePriceType, trailStopPrice, trailingPercent
    w.empty(3);    // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
    w.empty(3);    // scaleTable, activeStartTime, activeStopTime
    w.empty();     // hedgeType
    w.integer(0).empty().empty().integer(0);  // optOutSmartRouting .. notHeld
    w.integer(0);                             // deltaNeutralContract present
    w.empty(2);                               // algoStrategy, algoId
    w.integer(0).empty();                     // whatIf, orderMiscOptions
    w.integer(0).integer(0).integer(0);       // solicited, randomizeSize, randomizePrice
    w.integer(0);                             // conditionsCount
    w.empty(6);    // adjustedOrderType, triggerPrice .. adjustedTrailingAmount
    w.integer(0);  // adjustableTrailingUnit
    w.empty(4);    // extOperator, softDollarTier name and value, cashQty
    w.empty(4);    // MiFID II fields
    w.integer(0).integer(0).integer(0);  // dontUseAutoPriceForHedge, isOmsContainer, ...UpToLimit
    w.empty();                           // usePriceMgmtAlgo (TWS default)
    // The version-gated tail grows field by field with the server version and mirrors the version
    // checks in decode_open_order.
    if (sv >= k_sv_duration) w.empty();
    if (sv >= k_sv_post_to_ats) w.empty();
    if (sv >= k_sv_auto_cancel_parent) w.integer(0);
    if (sv >= k_sv_advanced_order_reject) w.empty();  // advancedErrorOverride
    if (sv >= k_sv_manual_order_time) w.empty();      // manualOrderTime
    return w.finish();
}

// The manual cancel time is sent only from the manual-order-time version on. Older servers get
// just the id, version and order id.
Decoded<std::string> encode_cancel_order(int sv, std::int32_t order_id,
                                         std::string_view manual_cancel_time) {
    FieldWriter w;
    w.integer(out::k_cancel_order).integer(version::k_cancel_order).integer(order_id);
    if (sv >= k_sv_manual_order_time) w.text(manual_cancel_time);
    return w.finish();
}

Decoded<std::string> encode_req_matching_symbols(std::int32_t req_id, std::string_view pattern) {
    return FieldWriter()
        .integer(out::k_req_matching_symbols)
        .integer(req_id)
        .text(pattern)
        .finish();
}

// Asks for a SMART-routed USD stock by symbol with conId 0 and includeExpired 0. One more empty
// field is added from the bond-issuer-id version on.
Decoded<std::string> encode_req_contract_data(int sv, std::int32_t req_id,
                                              std::string_view symbol) {
    FieldWriter w;
    w.integer(out::k_req_contract_data)
        .integer(version::k_req_contract_data)
        .integer(req_id)
        .integer(0)
        .text(symbol);
    w.text("STK").empty(4).text("SMART").empty().text("USD").empty(2);
    w.integer(0).empty(2);  // includeExpired, secIdType, secId
    if (sv >= k_sv_bond_issuer_id) w.empty();
    return w.finish();
}

Decoded<std::string> encode_req_market_data_type(std::int32_t type) {
    return FieldWriter()
        .integer(out::k_req_market_data_type)
        .integer(version::k_req_market_data_type)
        .integer(type)
        .finish();
}

// Sends the contract's own fields as given, unlike place_order, which builds a fixed stock
// contract.
Decoded<std::string> encode_req_mkt_data(std::int32_t req_id, const Contract& c) {
    FieldWriter w;
    w.integer(out::k_req_mkt_data).integer(version::k_req_mkt_data).integer(req_id);
    w.integer(c.con_id).text(c.symbol).text(c.sec_type).text(c.last_trade_date);
    w.number(c.strike).text(c.right).text(c.multiplier).text(c.exchange);
    w.text(c.primary_exchange).text(c.currency).text(c.local_symbol).text(c.trading_class);
    // No delta-neutral contract, default ticks, streaming, no regulatory snapshot, no options.
    w.boolean(false).empty().boolean(false).boolean(false).empty();
    return w.finish();
}

// Stops the stream started under the same request id.
Decoded<std::string> encode_cancel_mkt_data(std::int32_t req_id) {
    return FieldWriter()
        .integer(out::k_cancel_mkt_data)
        .integer(version::k_cancel_mkt_data)
        .integer(req_id)
        .finish();
}

}  // namespace tessaline::tws
