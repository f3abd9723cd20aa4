/*
 * Reads account data from TWS: the account summary is drained into a tag-to-value map and turned
 * into metrics, the position report is filtered to one account's non-zero sizes, and the P&L
 * thread re-reads the summary on every profit-and-loss update. Each wait for a message lasts at
 * most the client's request timeout, and each subscription is cancelled once it has been read.
 */
#include "core/ibkr/account_data.h"

#include <fmt/format.h>

#include <map>

#include "core/ibkr/broker.h"
#include "core/ibkr/mapping.h"
#include "core/log/log.h"

namespace tessaline {

// Built once, on the first call, and the same string is returned on every call after.
const std::string& ibkr_summary_tags() {
    static const std::string k_tags =
        "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
        "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,"
        "RegTMargin,SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,"
        "FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,"
        "LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
        "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,"
        "Leverage,$LEDGER:ALL";
    return k_tags;
}

std::optional<AccountMetrics> fetch_account_summary(tws::TwsClient& client,
                                                    const std::string& account) {
    // "All" asks for every account; rows of other accounts are dropped below.
    auto subscription = client.request_account_summary("All", ibkr_summary_tags());
    if (!subscription) return std::nullopt;
    std::map<std::string, double> values;
    for (;;) {
        auto message = subscription->recv_timeout(client.request_timeout());
        // A timeout or a closed connection ends the reading, and the values gathered so far still
        // go to metrics_from_summary.
        if (!message) break;
        if (const auto* row = std::get_if<tws::AccountSummaryRow>(&*message)) {
            if (row->account != account) continue;
            // Ledger rows come once per currency: the last one reported wins.
            if (const auto value = parse_summary_value(row->value)) values[row->tag] = *value;
            continue;
        }
        if (const auto* error = std::get_if<tws::ErrorMessage>(&*message)) {
            if (tws::is_informational(error->code)) continue;
        }
        // Any other message, such as a non-informational error, ends the reading.
        break;
    }
    (void)client.cancel_account_summary(subscription->id());
    return metrics_from_summary(values);
}

Result<std::vector<tws::PositionRow>> read_ibkr_position_rows(tws::TwsClient& client,
                                                              const std::string& account) {
    const auto failed = [](std::string_view why) {
        return tl::unexpected(BrokerError::io(fmt::format("failed to fetch positions: {}", why)));
    };
    auto subscription = client.request_positions();
    if (!subscription) return failed(subscription.error().text());
    std::vector<tws::PositionRow> rows;
    std::optional<std::string> failure;
    for (;;) {
        auto message = subscription->recv_timeout(client.request_timeout());
        if (!message) {
            // The failure is kept rather than returned at once, so cancel_positions runs on every
            // way out of the loop.
            failure = message.error() == RecvError::TimedOut ? "timed out waiting for the positions"
                                                             : "connection to TWS closed";
            break;
        }
        if (std::holds_alternative<tws::PositionEnd>(*message)) break;
        auto* row = std::get_if<tws::PositionRow>(&*message);
        // Messages that are not position rows, and rows of other accounts, are skipped.
        if (row == nullptr || row->account != account) continue;
        // A size that is not a number is kept.
        if (row->position && *row->position == 0.0) continue;
        rows.push_back(std::move(*row));
    }
    (void)client.cancel_positions();
    if (failure) return failed(*failure);
    return rows;
}

Result<std::vector<Position>> read_ibkr_positions(tws::TwsClient& client,
                                                  const std::string& account) {
    auto rows = read_ibkr_position_rows(client, account);
    if (!rows) return tl::unexpected(rows.error());
    std::vector<Position> positions;
    positions.reserve(rows->size());
    for (const auto& row : *rows) positions.push_back(ibkr_position_to_model(row));
    return positions;
}

std::vector<Position> fetch_ibkr_positions(tws::TwsClient& client, const std::string& account) {
    auto positions = read_ibkr_positions(client, account);
    if (!positions) {
        write_stderr(fmt::format("[ibkr] {}\n", positions.error().text()));
        return {};
    }
    return std::move(*positions);
}

void run_pnl_stream(const UpdateSender& sender, tws::Subscription pnl,
                    const std::shared_ptr<const IbkrBroker>& broker) {
    // The account is read once, when the thread starts: a later switch_account does not change
    // which account these metrics are labelled with.
    const std::string account = broker->current_account();
    for (;;) {
        auto message = pnl.recv();
        if (!message) break;
        if (const auto* error = std::get_if<tws::ErrorMessage>(&*message);
            error && tws::is_informational(error->code)) {
            continue;
        }
        const auto* update = std::get_if<tws::PnlUpdate>(&*message);
        // Anything but an informational error or a P&L update ends the stream.
        if (update == nullptr) break;
        auto client = broker->client_slot_get();
        if (!client) break;
        const auto summary = fetch_account_summary(**client, account);
        // Drops this thread's reference to the client, so that it does not keep the client alive
        // after disconnect() while the thread waits for the next update.
        client->reset();
        AccountMetrics metrics;
        // When the summary failed, its fields keep their defaults and only the P&L fields are
        // filled.
        if (summary) {
            metrics.availableFunds = summary->availableFunds;
            metrics.equity = summary->equity;
            metrics.initialMargin = summary->initialMargin;
            metrics.maintenanceMargin = summary->maintenanceMargin;
            metrics.netLiquidation = summary->netLiquidation;
            metrics.cashWithoutLoan = summary->cashWithoutLoan;
            metrics.stockBuyingPower = summary->stockBuyingPower;
        }
        metrics.openPl = update->unrealized;
        // A missing realized or daily figure is reported as 0.
        metrics.dayClosedPl = update->realized.value_or(0.0);
        metrics.dayNetPl = update->daily.value_or(0.0);
        // A failed send means the receiver is gone, which ends the thread.
        if (!sender.send(update::Metrics{metrics, account})) break;
    }
    write_stderr("[ibkr] P&L stream thread exited\n");
}

}  // namespace tessaline
