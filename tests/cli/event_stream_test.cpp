/*
 * Checks open_event_stream against a stream starter scripted by each test: a failed start, updates
 * already queued when the stream starts, and a sending side that has already closed. The start
 * function builds the channel and may send before it returns. open_event_stream hands the queued
 * updates to a callback and returns the receiver for what comes later.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "cli/commands.h"

namespace tessaline {
namespace {

// Builds a connection holding only the given start function, with a default account state and a
// null pointer.
ConnectResult connection_with(StreamStarter::StartFn start) {
    return ConnectResult{AccountState{}, nullptr, StreamStarter(std::move(start))};
}

update::AccountSwitched switched(std::string id) { return update::AccountSwitched{std::move(id)}; }

TEST(OpenEventStream, ReportsAStartFailure) {
    ConnectResult connection = connection_with(
        [] { return Result<EventStream>(tl::unexpected(BrokerError::websocket("refused"))); });
    testing::internal::CaptureStderr();
    const auto receiver = open_event_stream(connection);
    // The failure goes to stderr as a fixed prefix plus the error's text, and no receiver is
    // returned.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to start WS stream: WebSocket error: refused\n");
    EXPECT_FALSE(receiver.has_value());
}

TEST(OpenEventStream, DrainsWhatIsQueuedAndKeepsWhatComesLater) {
    std::optional<UpdateSender> sender;
    ConnectResult connection = connection_with([&]() -> Result<EventStream> {
        auto [tx, rx] = make_update_channel();
        tx.send(switched("queued-1"));
        tx.send(switched("queued-2"));
        // Keeping the sender alive here holds the channel open after the start function returns,
        // so the later send still reaches the receiver.
        sender.emplace(std::move(tx));
        return EventStream{std::move(rx), ThreadHandle{}};
    });

    std::vector<StreamUpdate> seen;
    auto receiver = open_event_stream(connection, ResultFormat::Text,
                                      [&](const StreamUpdate& update) { seen.push_back(update); });
    ASSERT_TRUE(receiver.has_value());
    EXPECT_EQ(seen, (std::vector<StreamUpdate>{switched("queued-1"), switched("queued-2")}));
    // Both queued updates went to the callback, so the receiver is empty but not disconnected.
    EXPECT_EQ(receiver->try_recv().error(), RecvError::Empty);

    sender->send(switched("later"));
    EXPECT_EQ(receiver->try_recv().value(), StreamUpdate(switched("later")));
}

TEST(OpenEventStream, ReturnsTheReceiverOfAChannelThatAlreadyClosed) {
    ConnectResult connection = connection_with([]() -> Result<EventStream> {
        auto [tx, rx] = make_update_channel();
        // The sender is dropped when the lambda returns, so the channel is already closed with one
        // update queued.
        tx.send(switched("last words"));
        return EventStream{std::move(rx), ThreadHandle{}};
    });
    int drained = 0;
    auto receiver =
        open_event_stream(connection, ResultFormat::Text, [&](const StreamUpdate&) { ++drained; });
    ASSERT_TRUE(receiver.has_value());
    EXPECT_EQ(drained, 1);
    // A zero timeout returns at once, and with the queue drained the closed channel reports
    // Disconnected.
    EXPECT_EQ(receiver->recv_timeout(std::chrono::seconds(0)).error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace tessaline
