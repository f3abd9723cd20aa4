/*
 * Reads push frames into an AccountState. apply_frame decodes each text frame, tallies each
 * message by type and applies it. collect_phase loops over reads until a deadline, an ACCOUNTS
 * message or the channel's end. collect_snapshot chains two phases, and drain applies frames for a
 * fixed time.
 */
#include "core/dxtrade/collect.h"

#include <variant>

#include "core/dxtrade/frame_decode.h"
#include "core/dxtrade/push_envelope.h"

namespace tessaline {
namespace {

using Clock = std::chrono::steady_clock;

// Why a phase stopped; collect_snapshot chooses its next step from this.
enum class PhaseEnd { AccountsArrived, DeadlinePassed, ChannelEnded };

// One phase of the collection: reads until the deadline, an ACCOUNTS message (when asked to
// stop there) or the end of the channel.
PhaseEnd collect_phase(PushChannel& channel, Snapshot& snapshot, Clock::time_point deadline,
                       bool stop_at_accounts, bool replace_tracking_id) {
    while (Clock::now() < deadline) {
        PushRead read = channel.read_before(deadline);
        switch (read.kind) {
            case PushRead::Kind::Text: {
                const AppliedFrame applied = apply_frame(snapshot.state, read.data);
                // With `replace_tracking_id` set, each newer id overwrites the last. Without it,
                // an id is taken only while none is held.
                if (applied.tracking_id && (replace_tracking_id || snapshot.tracking_id.empty()))
                    snapshot.tracking_id = *applied.tracking_id;
                if (stop_at_accounts && applied.had_accounts) return PhaseEnd::AccountsArrived;
                break;
            }
            // These reads carry nothing to apply; the loop re-checks the deadline and reads again.
            case PushRead::Kind::Binary:
            case PushRead::Kind::TimedOut:
            case PushRead::Kind::Pong:
                break;
            case PushRead::Kind::Closed:
            case PushRead::Kind::Error:
                return PhaseEnd::ChannelEnded;
        }
    }
    return PhaseEnd::DeadlinePassed;
}

// Lookup by string_view avoids building a key for a known type. A type seen for the first time
// gets its kind set once.
MessageTally& tally_of(AccountState& state, std::string_view type) {
    const auto found = state.message_tallies.find(type);
    if (found != state.message_tallies.end()) return found->second;
    MessageTally& tally = state.message_tallies[std::string(type)];
    tally.kind = account_data_kind(type);
    return tally;
}

}  // namespace

AppliedFrame apply_frame(AccountState& state, std::string_view frame) {
    AppliedFrame applied;
    applied.tracking_id = decode_frame(frame, [&](PushEvent&& event, std::string_view type) {
        if (std::holds_alternative<push::Accounts>(event)) applied.had_accounts = true;
        // Failures are counted where their update is applied.
        MessageTally& tally = tally_of(state, type);
        ++tally.arrived;
        const auto* unhandled = std::get_if<push::Unhandled>(&event);
        const auto* rejections = std::get_if<push::OrderRejections>(&event);
        // A message counts as decoded unless it is Unhandled with a failure text or
        // OrderRejections with unreadable entries. It is applied in every case.
        if ((unhandled == nullptr || unhandled->failure.empty()) &&
            (rejections == nullptr || rejections->unreadable.empty()))
            ++tally.decoded;
        apply_push_event(state, std::move(event));
    });
    return applied;
}

Snapshot collect_snapshot(PushChannel& channel, const CollectPhases& phases) {
    Snapshot snapshot;
    channel.set_read_timeout(k_collect_read_timeout);
    // The first phase stops as soon as ACCOUNTS arrives and keeps the newest tracking id.
    const PhaseEnd first =
        collect_phase(channel, snapshot, Clock::now() + phases.first, true, true);
    // The second phase runs only after the accounts arrived. Bytes received toward an unfinished
    // message are recorded only when the first phase timed out, and a channel end records neither.
    if (first == PhaseEnd::AccountsArrived)
        collect_phase(channel, snapshot, Clock::now() + phases.second, false, false);
    else if (first == PhaseEnd::DeadlinePassed)
        snapshot.stalled_bytes = channel.partial_bytes();
    snapshot.state.status = "Connected";
    snapshot.state.connected = true;
    return snapshot;
}

void drain(PushChannel& channel, AccountState& state, Clock::duration duration) {
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        PushRead read = channel.read_before(deadline);
        // Tracking ids from apply_frame are discarded here.
        if (read.kind == PushRead::Kind::Text) apply_frame(state, read.data);
        if (read.kind == PushRead::Kind::Closed || read.kind == PushRead::Kind::Error) return;
    }
}

}  // namespace tessaline
