// Account data from TWS: the account summary as metrics, the position report as positions, and
// the profit-and-loss stream thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/broker/update_channel.h"
#include "core/ibkr/client.h"
#include "core/model/records.h"

namespace tessaline {

class IbkrBroker;

// The account-summary tags requested, in order, as one comma-separated list.
const std::string& ibkr_summary_tags();

// Summary rows of `account` until the end marker (the last row of a tag wins), as metrics.
// Never fails: any failure yields std::nullopt.
std::optional<AccountMetrics> fetch_account_summary(tws::TwsClient& client,
                                                    const std::string& account);
// Non-zero positions of `account`, or an IoError "failed to fetch positions: {why}" when the
// request could not be sent, timed out or lost its connection (never an empty list for that).
Result<std::vector<Position>> read_ibkr_positions(tws::TwsClient& client,
                                                  const std::string& account);
// The same as TWS reported them, with each contract's security type.
Result<std::vector<tws::PositionRow>> read_ibkr_position_rows(tws::TwsClient& client,
                                                              const std::string& account);
// The same for the connect's snapshot: a failure writes an "[ibkr]" line and yields an empty list.
std::vector<Position> fetch_ibkr_positions(tws::TwsClient& client, const std::string& account);

// The P&L stream thread's body: one Metrics update per profit-and-loss update until the
// subscription ends or fails, or the receiver is gone.
void run_pnl_stream(const UpdateSender& sender, tws::Subscription pnl,
                    const std::shared_ptr<const IbkrBroker>& broker);

}  // namespace tessaline
