// The view loop driven as a user drives it, without a terminal: a scripted terminal hands it key
// events and keeps the screens it draws, a live session runs over a back end the test holds, and
// between two keys the test changes the world (the account, the connection, the quote, the
// position, the order list). Each case checks what was sent and what the screen said.
#include "cli/tui/view_loop.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "cli/tui/view_keys.h"

namespace tessaline::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Upper bound for every poll below; a passing test returns as soon as its condition holds, so only
// a failing one waits this long.
constexpr auto k_wait = 20s;

// Keys the test types; the screen the loop drew last.
class ScriptedTerminal final : public Terminal {
  public:
    // A fixed 120 by 30 screen, so the drawn rows do not depend on the machine running the test.
    TerminalSize size() const override { return {120, 30}; }

    // Hands out queued keys oldest first; with none queued it sleeps at most 2 ms and returns an
    // empty event, so the loop keeps turning without a real terminal.
    KeyEvent read_key(std::chrono::milliseconds timeout) override {
        {
            std::lock_guard lock(mutex_);
            // Every call counts, empty or not; settle measures the loop's progress by this count.
            ++reads_;
            if (!keys_.empty()) {
                KeyEvent event = keys_.front();
                keys_.pop_front();
                return event;
            }
        }
        // The sleep happens outside the lock so push and settle are not held up while the loop
        // waits.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(timeout, 2ms));
        return {};
    }

    // The rows are joined into one newline-separated string outside the lock; only the swap into
    // screen_ is locked.
    void draw(const Screen& screen) override {
        std::string text;
        for (const std::string& row : screen.rows) text += row + "\n";
        std::lock_guard lock(mutex_);
        screen_ = std::move(text);
    }

    void restore() override {}

    void push(KeyEvent event) {
        std::lock_guard lock(mutex_);
        keys_.push_back(std::move(event));
    }
    // Queues a plain key; alt marks the chord as held with Alt.
    void key(int code, bool alt = false) { push({KeyEvent::Kind::Key, {code, alt}, {}}); }
    void type(const std::string& text) {
        for (const char c : text) key(c);
    }
    void enter() { key('\n'); }

    // Waits until every key was read and the loop went round a few more times, so it acted on
    // the keys and on what the session published before.
    void settle() {
        // Gives up silently at the deadline; the caller's next expectation then fails on what it
        // sees.
        const auto deadline = std::chrono::steady_clock::now() + k_wait;
        std::optional<std::uint64_t> until;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                // The target is fixed once the queue first empties: three more reads after that
                // point, so the loop has read every key and gone round again after it.
                if (!until && keys_.empty()) until = reads_ + 3;
                // Example: if the queue empties at reads_ 40, settle returns once reads_ reaches
                // 43.
                if (until && reads_ >= *until) return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // Dropping the old screen lets start's wait_for match only what the new loop draws, not a
    // screen left by an earlier case.
    void clear() {
        std::lock_guard lock(mutex_);
        keys_.clear();
        screen_.clear();
    }

    std::string screen() {
        std::lock_guard lock(mutex_);
        return screen_;
    }

    // Polls the screen until it shows `text`; the last screen either way.
    std::string wait_for(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + k_wait;
        std::string shown;
        while (std::chrono::steady_clock::now() < deadline) {
            shown = screen();
            if (shown.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(2ms);
        }
        return shown;
    }

  private:
    std::mutex mutex_;
    // Keys waiting for read_key, front first.
    std::deque<KeyEvent> keys_;
    // The last screen drawn, rows joined with newlines.
    std::string screen_;
    // Count of read_key calls, including those that found no key.
    std::uint64_t reads_ = 0;
};

// What an order call answers.
enum class Answer { Accept, Unknown, Reject };

// A back end whose stream the test feeds and whose orders the test reads.
class HeldBroker final : public Broker {
  public:
    // The sender is the write end of the channel whose read end the session streams from.
    explicit HeldBroker(UpdateSender sender) : sender_(std::move(sender)) {}

    bool send(StreamUpdate update) {
        std::lock_guard lock(mutex_);
        // Fails once drop has reset the sender, so the fixture's send asserts that the stream is
        // still open.
        return sender_ && sender_->send(std::move(update));
    }
    // Const because disconnect, a const override, calls it; resetting the sender is what the tests
    // use to end the stream and make the session reconnect.
    void drop() const {
        std::lock_guard lock(mutex_);
        sender_.reset();
    }
    std::vector<OrderRequest> orders() const {
        std::lock_guard lock(mutex_);
        return orders_;
    }
    std::vector<std::string> cancels() const {
        std::lock_guard lock(mutex_);
        return cancels_;
    }
    void answer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }

    // Records every request before answering, so orders() counts refused and unknown-outcome calls
    // as well as accepted ones.
    Result<std::string> place_order(const OrderRequest& order) const override {
        std::lock_guard lock(mutex_);
        orders_.push_back(order);
        switch (answer_) {
            case Answer::Accept:
                // The count is taken after the push, so the first order answers "order 1
                // accepted".
                return fmt::format("order {} accepted", orders_.size());
            case Answer::Unknown:
                // Models a call whose result never came back; the view tests expect the symbol to
                // be blocked after it.
                return tl::unexpected(BrokerError::outcome_unknown("no answer"));
            case Answer::Reject:
                break;
        }
        // Reached only for Answer::Reject: a plain refusal, after which the view tests expect the
        // symbol to stay free.
        return tl::unexpected(BrokerError::http("refused"));
    }
    // Always succeeds and records only the order id; the account argument is ignored.
    Result<std::string> cancel_order(const std::string&, const std::string& id) const override {
        std::lock_guard lock(mutex_);
        cancels_.push_back(id);
        return std::string("cancel requested");
    }
    Result<std::string> close_position(const std::string&, const std::string&,
                                       const std::string&) const override {
        return tl::unexpected(BrokerError::config("not here"));
    }
    Result<std::vector<SymbolMatch>> search_symbols(const std::string&) const override {
        return std::vector<SymbolMatch>{};
    }
    Result<Instrument> instrument_info(const std::string& symbol) const override {
        // Only AAPL has details; any other symbol fails, which the MSFT test relies on.
        if (symbol != "AAPL") return tl::unexpected(BrokerError::http("Instrument not found"));
        Instrument instrument;
        instrument.symbol = symbol;
        instrument.priceIncrement = 0.01;
        instrument.quantityIncrement = 1;
        return instrument;
    }
    Result<void> switch_account(const std::string&) const override { return ok(); }
    Result<void> subscribe_quotes(const std::vector<std::string>&) const override { return ok(); }
    Result<void> subscribe_depth(const std::vector<std::string>&,
                                 const std::vector<std::string>&) const override {
        return ok();
    }
    Result<void> subscribe_time_and_sales(const std::vector<std::string>&,
                                          const std::vector<std::string>&) const override {
        return ok();
    }
    Result<std::vector<Position>> fetch_positions() const override {
        return std::vector<Position>{};
    }
    Result<std::vector<Order>> fetch_orders() const override { return std::vector<Order>{}; }
    std::string_view name() const override { return "held"; }
    Result<void> request_order_history(std::int64_t, std::int64_t) const override { return ok(); }
    Result<void> request_short_locate(const std::string&, std::int64_t,
                                      const std::string&) const override {
        return ok();
    }
    Result<void> accept_short_locate(const std::string&) const override { return ok(); }
    Result<void> decline_short_locate(const std::string&) const override { return ok(); }
    void disconnect() const override { drop(); }
    // Ids count up per broker: the first is "c-1", the second "c-2"; a reconnect makes a new
    // broker and starts again at c-1.
    Result<std::string> new_client_id() const override {
        std::lock_guard lock(mutex_);
        return fmt::format("c-{}", ++ids_);
    }

  private:
    // One lock guards every field, including the mutable ones that the const Broker overrides
    // write.
    mutable std::mutex mutex_;
    // Empty once drop has run; send then returns false.
    mutable std::optional<UpdateSender> sender_;
    mutable std::vector<OrderRequest> orders_;
    mutable std::vector<std::string> cancels_;
    mutable int ids_ = 0;
    // Not mutable: only the non-const answer() changes it, while place_order reads it.
    Answer answer_ = Answer::Accept;
};

AccountInfo account(const std::string& id, bool paper = true) {
    AccountInfo info;
    info.id = id;
    info.paper = paper;
    return info;
}

// The uid joins account and symbol, for example "A1AAPL", so an update for the same account and
// symbol carries the same uid.
Position position(const std::string& account_id, const std::string& symbol, double quantity) {
    Position p;
    p.uid = account_id + symbol;
    p.accountId = account_id;
    p.symbol = symbol;
    p.quantity = quantity;
    return p;
}

// A working LIMIT order on AAPL at 100 unless status and final are given; finished orders pass
// "FILLED" and true.
Order order(const std::string& id, const std::string& side, double quantity,
            const std::string& status = "WORKING", bool final = false) {
    Order o;
    o.orderId = id;
    o.instrument = "AAPL";
    o.side = side;
    o.quantity = quantity;
    o.type = "LIMIT";
    o.limitPrice = 100;
    o.status = status;
    o.finalStatus = final;
    return o;
}

// A price update for AAPL carrying bid and ask; delayed marks the quote as not live.
update::Price quote(double bid, double ask, bool delayed = false) {
    PriceUpdate price;
    price.symbol = "AAPL";
    price.bid = bid;
    price.ask = ask;
    price.delayed = delayed;
    return update::Price{price};
}

// Each connect hands out the account and position the test set for it.
struct HeldBackEnd {
    // Each call builds a new channel and broker, so a reconnect gets a fresh stream and an empty
    // order record.
    Result<ConnectResult> connect() {
        auto [sender, receiver] = make_update_channel();
        auto broker = std::make_shared<HeldBroker>(std::move(sender));
        AccountState state;
        std::string id;
        {
            // The account id, paper flag and held quantity are read under the lock, so a case can
            // change them to shape the next connect.
            std::lock_guard lock(mutex);
            id = account_id;
            // The account list and the current account are the same single account.
            state.apply(update::Accounts{{account(id, paper)}, account(id, paper)});
            state.apply(update::Positions{id, {position(id, "AAPL", held)}});
            // broker() hands this out, so after a reconnect the tests talk to the newest broker
            // only.
            current = broker;
        }
        ++connects;
        // Held through a shared pointer so the lambda below can be copied; the receiver is moved
        // out when the stream starts, so a second start would get a moved-from receiver.
        auto shared_receiver = std::make_shared<UpdateReceiver>(std::move(receiver));
        return ConnectResult{std::move(state), broker, StreamStarter([shared_receiver] {
                                 return Result<EventStream>(
                                     EventStream{std::move(*shared_receiver), ThreadHandle()});
                             })};
    }
    std::shared_ptr<HeldBroker> broker() {
        std::lock_guard lock(mutex);
        return current;
    }

    std::mutex mutex;
    std::shared_ptr<HeldBroker> current;
    std::string account_id = "A1";
    bool paper = true;
    double held = 10;
    // Atomic because the test reads it while the session may be calling connect.
    std::atomic<int> connects{0};
};

Hotkey hotkey(const std::string& key, HotkeyAction action, std::optional<double> quantity = {},
              std::optional<double> offset = {}) {
    // The parsed chord is stored with the key text it came from.
    auto chord = parse_chord(key);
    return Hotkey{key, *chord, action, quantity, offset};
}

class ViewLoopTest : public ::testing::Test {
  public:  // the cases' tables change the world through it
    void SetUp() override {
        setup_.back_end = "Held";
        // The view redraws every 5 ms, keeping the tests' polls short.
        setup_.refresh = 5ms;
        setup_.symbol = "AAPL";
        // An hour, so the quote sent in start stays fresh for the whole test unless a case sets
        // its own age.
        setup_.limits.max_quote_age = 1h;
        // The tests press 'C' and 'X' for the two Shift chords; 'b' buys 3 at an offset of 0.05.
        setup_.hotkeys = {
            hotkey("b", HotkeyAction::LimitBuy, 3, 0.05),
            hotkey("Shift+C", HotkeyAction::CloseHalf),
            hotkey("Shift+X", HotkeyAction::ClosePosition),
            hotkey("x", HotkeyAction::Cancel),
        };
    }
    void TearDown() override { stop(); }

    // Every test that calls this begins live, armed SAFE by default, with AAPL shown and a quote
    // of 100.00 bid, 100.02 ask.
    void start() {
        terminal_.clear();
        LiveSessionOptions options;
        options.backoff.first = 10ms;
        options.backoff.cap = 20ms;
        // A constant in place of randomness, so the session's retries behave the same on every
        // run.
        options.random = [] { return 1.0; };
        session_ = std::make_shared<LiveSession>([this] { return back_end_.connect(); }, options);
        session_->start();
        // run_view runs on its own thread until stop_ turns true; the test thread meanwhile plays
        // the user and the server.
        loop_ = std::thread([this] { run_view(session_, terminal_, setup_, stop_); });
        // Waits until the view has drawn AAPL as the symbol before any quote is sent.
        ASSERT_THAT(terminal_.wait_for("AAPL selected"), HasSubstr("AAPL selected"));
        send(quote(100.00, 100.02));
        ASSERT_THAT(terminal_.wait_for("ask 100.02"), HasSubstr("ask 100.02"));
    }
    // The view thread is joined before the session stops, so run_view has returned before its
    // session is stopped; the joinable check lets TearDown call this again after a case already
    // did.
    void stop() {
        stop_ = true;
        if (loop_.joinable()) loop_.join();
        if (session_) session_->stop();
    }

    // Sends through the current broker, so after a reconnect updates go to the new stream.
    void send(StreamUpdate update) { ASSERT_TRUE(back_end_.broker()->send(std::move(update))); }

    // Waits until the session's state satisfies `ready` and the view drew after that.
    void wait_state(const std::function<bool(const AccountState&)>& ready) {
        ASSERT_TRUE(session_->wait_until(
            [&](const ConnectionState& c, const AccountState& s) {
                // Requiring Live keeps a state seen on a dropped connection from counting.
                return std::holds_alternative<conn::Live>(c) && ready(s);
            },
            k_wait));
        // The state is in the session; settle lets the loop go round so the screen shows it too.
        terminal_.settle();
    }

    // Presses the arm key, then types each word with Enter; live accounts pass a second word.
    void arm(const std::vector<std::string>& words = {"ARM"}) {
        terminal_.key(k_arm_key);
        for (const std::string& word : words) {
            terminal_.type(word);
            terminal_.enter();
        }
        ASSERT_THAT(terminal_.wait_for("ARMED |"), HasSubstr("ARMED |"));
    }

    std::size_t orders_sent() { return back_end_.broker()->orders().size(); }

    // Waits until `count` orders reached the current broker.
    std::vector<OrderRequest> wait_orders(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + k_wait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto orders = back_end_.broker()->orders();
            if (orders.size() >= count) return orders;
            std::this_thread::sleep_for(2ms);
        }
        return back_end_.broker()->orders();
    }

    HeldBackEnd back_end_;
    ScriptedTerminal terminal_;
    ViewSetup setup_;
    std::shared_ptr<LiveSession> session_;
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

TEST_F(ViewLoopTest, ArmedOrderNamesTheAccountShown) {
    start();
    arm();
    terminal_.key('b');
    const auto orders = wait_orders(1);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].account_id, "A1");
    // The ask 100.02 from start plus the hotkey's offset 0.05 gives 100.07.
    EXPECT_EQ(orders[0].limit_price, 100.07);
    // The first id this broker handed out.
    EXPECT_EQ(orders[0].client_id, "c-1");
    EXPECT_THAT(terminal_.wait_for("Sent BUY"), HasSubstr("Sent BUY 3 AAPL limit 100.07"));
}

// Arming belongs to one account, one connection and one paper/live flag.
TEST_F(ViewLoopTest, ArmingEndsWhenTheWorldItWasGivenForChanges) {
    struct Case {
        const char* name;
        std::function<void(ViewLoopTest&)> change;
        const char* reason;
    };
    // Each case arms against A1 and then changes the world; the reason is text the screen must
    // show when arming ends.
    const Case cases[] = {
        {"AnotherAccountBecomesCurrent",
         [](ViewLoopTest& t) {
             t.send(update::Accounts{{account("A1"), account("A2")}, account("A2")});
         },
         "the account changed (A1 -> A2)"},
        {"ReconnectLandsOnAnotherAccount",
         [](ViewLoopTest& t) {
             {
                 std::lock_guard lock(t.back_end_.mutex);
                 t.back_end_.account_id = "A9";
             }
             // Ending the stream makes the session reconnect, and the next connect reads A9.
             t.back_end_.broker()->drop();
         },
         "SAFE: "},
        {"ReconnectToTheSameAccount", [](ViewLoopTest& t) { t.back_end_.broker()->drop(); },
         "SAFE: "},
        {"TheAccountTurnsLive",
         [](ViewLoopTest& t) {
             t.send(update::Accounts{{account("A1", false)}, account("A1", false)});
         },
         "the account is now LIVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Reset before each start, since the previous case may have left A9.
            std::lock_guard lock(back_end_.mutex);
            back_end_.account_id = "A1";
        }
        // The previous case's stop left this true, which would end the new loop at once.
        stop_ = false;
        start();
        arm();
        // Taken after arming, so the reconnect cases can wait for a connect beyond this count.
        const int connects = back_end_.connects;
        c.change(*this);
        // Every case must end arming with this hint on screen, as well as its own reason.
        const std::string screen = terminal_.wait_for("Ctrl+A to arm again");
        EXPECT_THAT(screen, HasSubstr(c.reason));
        EXPECT_THAT(screen, HasSubstr("SAFE |"));
        // Wait for the new world to settle (a reconnect's snapshot), then press the hotkey.
        ASSERT_TRUE(session_->wait_until(
            [&](const ConnectionState& s, const AccountState&) {
                // For the reconnect cases Live alone is not enough: the old connection may still
                // read as Live, so a newer connect is required too.
                return std::holds_alternative<conn::Live>(s) &&
                       (std::string(c.name).find("Reconnect") == std::string::npos ||
                        back_end_.connects > connects);
            },
            k_wait));
        // A reconnect's state has no quote, so one is sent again before the hotkey; the other
        // cases get a fresh one as well.
        send(quote(100.00, 100.02));
        wait_state([](const AccountState& s) { return s.quotes.count("AAPL") > 0; });
        terminal_.key('b');
        // Still priced and computed, but shown as a would-send only: arming did end.
        EXPECT_THAT(terminal_.wait_for("SAFE: would send"), HasSubstr("SAFE: would send"));
        EXPECT_EQ(orders_sent(), 0u);
        stop();
        // The next case's start builds a new session.
        session_.reset();
    }
}

// Without allow_live the arm key is refused outright; with it, ARM must be followed by LIVE.
TEST_F(ViewLoopTest, ArmingALiveAccountAsksTwiceAndNeedsAllowLive) {
    back_end_.paper = false;
    start();
    terminal_.key(k_arm_key);
    EXPECT_THAT(terminal_.wait_for("allow_live"), HasSubstr("arming needs allow_live = true"));
    // The first run ends here so the second can start with the changed setup.
    stop();
    setup_.allow_live = true;
    stop_ = false;
    start();
    terminal_.key(k_arm_key);
    terminal_.type("ARM");
    terminal_.enter();
    EXPECT_THAT(terminal_.wait_for("Type LIVE"), HasSubstr("Type LIVE"));
    terminal_.type("LIVE");
    terminal_.enter();
    EXPECT_THAT(terminal_.wait_for("ARMED |"), HasSubstr("ARMED | LIVE"));
}

TEST_F(ViewLoopTest, AnUnknownOutcomeBlocksTheSymbolUntilTheOrderIsListed) {
    start();
    arm();
    // The next place_order call gets no answer, so its outcome is unknown.
    back_end_.broker()->answer(Answer::Unknown);
    terminal_.key('b');
    std::string screen = terminal_.wait_for("Outcome unknown");
    // c-1 is the client id of the first order this broker sent.
    EXPECT_THAT(screen, HasSubstr("Outcome unknown: id c-1, AAPL blocked (Ctrl+U)"));
    // The essential words fit an 80-column screen.
    EXPECT_LE(std::string("Outcome unknown: id c-1, AAPL blocked (Ctrl+U)").size(), 80u);

    // The broker would accept now, but the view must refuse before calling it.
    back_end_.broker()->answer(Answer::Accept);
    terminal_.key('b');
    EXPECT_THAT(terminal_.wait_for("Refused: AAPL is blocked"),
                HasSubstr("Refused: AAPL is blocked: order c-1 has an unknown outcome"));
    // Still 1: the refusal never reached the broker.
    EXPECT_EQ(orders_sent(), 1u);

    // The server lists the order under its client id: the symbol is free again.
    Order listed = order("9001", "BUY", 3);
    // Matching is by client id; the server's own order id is 9001.
    listed.clientOrderId = "c-1";
    send(update::Orders{"A1", {listed}});
    EXPECT_THAT(terminal_.wait_for("is WORKING"),
                HasSubstr("AAPL: the order of unknown outcome (c-1) is WORKING"));
    // The symbol is free again, so this order reaches the broker as the second.
    terminal_.key('b');
    EXPECT_EQ(wait_orders(2).size(), 2u);
}

TEST_F(ViewLoopTest, AnUnknownOutcomeIsClearedOnlyWithTheTypedWord) {
    start();
    arm();
    back_end_.broker()->answer(Answer::Unknown);
    terminal_.key('b');
    ASSERT_THAT(terminal_.wait_for("Outcome unknown"), HasSubstr("Outcome unknown"));
    back_end_.broker()->answer(Answer::Accept);

    // Clearing asks for a typed word rather than a single key.
    terminal_.key(k_clear_unknown_key);
    EXPECT_THAT(terminal_.wait_for("Type CLEAR"),
                HasSubstr("Type CLEAR and Enter to unblock AAPL"));
    // Nothing typed before Enter: the prompt closes and the block stays, as the next refusal
    // shows.
    terminal_.enter();  // Enter alone is no
    terminal_.key('b');
    EXPECT_THAT(terminal_.wait_for("Refused: AAPL is blocked"),
                HasSubstr("Refused: AAPL is blocked"));
    terminal_.key(k_clear_unknown_key);
    terminal_.type("CLEAR");
    terminal_.enter();
    EXPECT_THAT(terminal_.wait_for("AAPL unblocked"), HasSubstr("AAPL unblocked"));
    terminal_.key('b');
    // The first order was the unknown one; this is the second.
    EXPECT_EQ(wait_orders(2).size(), 2u);
}

TEST_F(ViewLoopTest, ARejectionFreesTheSymbol) {
    start();
    arm();
    back_end_.broker()->answer(Answer::Reject);
    terminal_.key('b');
    // A rejection is a known outcome, so the next order is allowed through.
    EXPECT_THAT(terminal_.wait_for("Rejected BUY"), HasSubstr("Rejected BUY 3 AAPL"));
    back_end_.broker()->answer(Answer::Accept);
    terminal_.key('b');
    EXPECT_EQ(wait_orders(2).size(), 2u);
}

// Account data that could not be read is said once on the message line; market data is not.
TEST_F(ViewLoopTest, UnreadableAccountDataIsSaidOnce) {
    start();
    // QUOTE carries no account data kind, so it is not reported on the message line.
    send(update::Unreadable{"QUOTE", std::nullopt, "quote bid: expected a number"});
    send(update::Unreadable{"POSITIONS", AccountDataKind::Positions,
                            "position quantity: expected a number"});
    EXPECT_THAT(terminal_.wait_for("could not be read"),
                HasSubstr("1 POSITIONS message could not be read (position quantity: expected a "
                          "number); the positions shown may be incomplete"));
    EXPECT_THAT(terminal_.screen(), Not(HasSubstr("QUOTE")));
    send(update::Unreadable{"POSITIONS", AccountDataKind::Positions,
                            "position quantity: expected a number"});
    // The session has tallied both POSITIONS failures; the screen must still show only the first
    // report.
    wait_state([](const AccountState& s) {
        return s.message_tallies.count("POSITIONS") &&
               s.message_tallies.at("POSITIONS").failed == 2;
    });
    EXPECT_THAT(terminal_.screen(), Not(HasSubstr("2 POSITIONS messages")));
}

// A flatten is computed again after its confirmation, from the world as it is then.
TEST_F(ViewLoopTest, AFlattenIsComputedWhenItIsSent) {
    struct Case {
        const char* name;
        double position_during_prompt;
        // Example: the position shrinks from 10 to 4 during the prompt, so 4 is sold, not the 10
        // the prompt offered.
        std::optional<double> sent;  // the quantity sold, none when nothing is sent
        const char* message;
    };
    const Case cases[] = {
        {"Unchanged", 10, 10, "Sent SELL 10 AAPL"},
        {"Shrank", 4, 4, "Sent SELL 4 AAPL"},
        {"Grew", 20, std::nullopt, "Not sent: the position changed"},
        {"Gone", 0, std::nullopt, "Not sent: no position in AAPL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stop_ = false;
        start();
        arm();
        terminal_.key('X');
        // The prompt offers the 10 held at connect.
        ASSERT_THAT(terminal_.wait_for("Type YES"), HasSubstr("close all 10 of AAPL"));
        // The position changes while the prompt waits for YES.
        send(update::Positions{"A1", {position("A1", "AAPL", c.position_during_prompt)}});
        wait_state([&](const AccountState& s) {
            return !s.positions.empty() && s.positions[0].quantity == c.position_during_prompt;
        });
        terminal_.type("YES");
        terminal_.enter();
        EXPECT_THAT(terminal_.wait_for(c.message), HasSubstr(c.message));
        if (c.sent) {
            const auto orders = wait_orders(1);
            ASSERT_EQ(orders.size(), 1u);
            EXPECT_EQ(orders[0].quantity, *c.sent);
            EXPECT_EQ(orders[0].side, Side::Sell);
            // The order is marked as closing, and it sells since the position is long.
            EXPECT_EQ(orders[0].position_effect, PositionEffect::Closing);
        } else {
            EXPECT_EQ(orders_sent(), 0u);
        }
        stop();
        session_.reset();
    }
}

TEST_F(ViewLoopTest, AFlattenPromptExpires) {
    // Prompts last 50 ms, so one expires long before the test types.
    setup_.order_prompt_expiry = 50ms;
    start();
    arm();
    terminal_.key('X');
    ASSERT_THAT(terminal_.wait_for("Type YES"), HasSubstr("Type YES"));
    EXPECT_THAT(terminal_.wait_for("expired"),
                HasSubstr("The confirmation expired: nothing sent."));
    // Typed after expiry, YES answers no prompt.
    terminal_.type("YES");
    terminal_.enter();
    // settle makes sure the loop read YES and Enter before the count is checked.
    terminal_.settle();
    EXPECT_EQ(orders_sent(), 0u);
}

// close_half then a flatten before the position shows the first close: the flatten sells only
// what the first close leaves.
TEST_F(ViewLoopTest, AFlattenLeavesWhatIsAlreadyClosing) {
    start();
    arm();
    // Close half of the 10 held: a sell of 5.
    terminal_.key('C');
    ASSERT_EQ(wait_orders(1).size(), 1u);
    ASSERT_THAT(terminal_.wait_for("Sent SELL 5 AAPL"), HasSubstr("Sent SELL 5 AAPL"));
    terminal_.key('X');
    // The position still says 10, but 5 of it is already being sold, so the flatten offers only 5.
    EXPECT_THAT(terminal_.wait_for("Type YES"), HasSubstr("close all 5 of AAPL"));
    terminal_.type("YES");
    terminal_.enter();
    const auto orders = wait_orders(2);
    ASSERT_EQ(orders.size(), 2u);
    // The flatten sold the 5 that the first close left.
    EXPECT_EQ(orders[1].quantity, 5);

    // Both are listed, then filled, while the position still says 10 (it is polled): nothing
    // more may be closed.
    Order first = order("1", "SELL", 5, "FILLED", true);
    first.clientOrderId = "c-1";
    first.filledQuantity = 5;
    Order second = order("2", "SELL", 5, "FILLED", true);
    second.clientOrderId = "c-2";
    second.filledQuantity = 5;
    send(update::Orders{"A1", {first, second}});
    // Both orders are final; the check only waits for the list to arrive.
    wait_state([](const AccountState& s) { return s.orders.size() == 2; });
    terminal_.key('C');
    // The two filled sells of 5 cover all 10 the position still shows, so even half is refused.
    EXPECT_THAT(terminal_.wait_for("already being closed"),
                HasSubstr("Refused: all of 10 AAPL is already being closed"));
    EXPECT_EQ(orders_sent(), 2u);
}

TEST_F(ViewLoopTest, AWorkingSellCountsAgainstAClose) {
    start();
    // A working sell of 8 against the 10 held; the test does not arm.
    send(update::Orders{"A1", {order("7", "SELL", 8)}});
    wait_state([](const AccountState& s) { return !s.orders.empty(); });
    terminal_.key('X');
    // 10 held minus 8 already being sold leaves 2; unarmed, the view only says what it would send.
    EXPECT_THAT(terminal_.wait_for("would send"), HasSubstr("SAFE: would send SELL 2 AAPL"));
}

TEST_F(ViewLoopTest, OnlyFreshLiveQuotesPriceAnOrder) {
    struct Case {
        const char* name;
        std::chrono::milliseconds max_quote_age;
        std::function<void(ViewLoopTest&)> change;
        const char* refusal;
    };
    const Case cases[] = {
        {"Delayed", 1h,
         [](ViewLoopTest& t) {
             t.send(quote(100.00, 100.02, true));
             t.wait_state([](const AccountState& s) { return s.quotes.at("AAPL").delayed; });
         },
         "Refused: the quote for AAPL is delayed: it prices no order"},
        {"TradesKeepNoOldAskFresh", 30ms,
         [](ViewLoopTest& t) {
             // Past the 30 ms age, so the ask from start is stale.
             std::this_thread::sleep_for(60ms);  // the ask is at least this old now
             PriceUpdate trade;
             trade.symbol = "AAPL";
             trade.last = 100.01;
             trade.volume = 1000;
             // A trade brings a last price and volume but no bid or ask, so the stale ask stays as
             // it was.
             t.send(update::Price{trade});
             t.wait_state(
                 [](const AccountState& s) { return s.quotes.at("AAPL").last.has_value(); });
         },
         "Refused: the ask for AAPL is stale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stop_ = false;
        setup_.limits.max_quote_age = c.max_quote_age;
        start();
        arm();
        c.change(*this);
        // Lets the view take in the change before the key is pressed.
        terminal_.settle();
        terminal_.key('b');
        EXPECT_THAT(terminal_.wait_for("Refused:"), HasSubstr(c.refusal));
        EXPECT_EQ(orders_sent(), 0u);
        stop();
        session_.reset();
    }
}

TEST_F(ViewLoopTest, NoOrderBeforeTheInstrumentIsKnown) {
    setup_.symbol = "MSFT";  // the held back end has no details for it
    // Default options and no start(): start waits for AAPL and sends an AAPL quote, which this
    // test cannot use.
    LiveSessionOptions options;
    session_ = std::make_shared<LiveSession>([this] { return back_end_.connect(); }, options);
    session_->start();
    loop_ = std::thread([this] { run_view(session_, terminal_, setup_, stop_); });
    ASSERT_TRUE(session_->wait_until(
        [](const ConnectionState& c, const AccountState&) {
            return std::holds_alternative<conn::Live>(c);
        },
        k_wait));
    PriceUpdate price;
    price.symbol = "MSFT";
    price.bid = 400;
    price.ask = 400.1;
    send(update::Price{price});
    // The quote is shown, so only the missing instrument details can stop the order.
    ASSERT_THAT(terminal_.wait_for("ask 400.1"), HasSubstr("ask 400.1"));
    terminal_.key('b');
    EXPECT_THAT(terminal_.wait_for("Refused"),
                HasSubstr("Refused: the details of MSFT are not known yet"));
}

// The selection holds the order: cancel acts on the order the user saw, or on nothing.
TEST_F(ViewLoopTest, CancelActsOnTheOrderTheUserSaw) {
    start();
    send(update::Orders{"A1", {order("1", "BUY", 1), order("2", "BUY", 2), order("3", "BUY", 3)}});
    wait_state([](const AccountState& s) { return s.orders.size() == 3; });
    arm();
    // The position is the first row; the first j moves into the orders, the second to order 2.
    terminal_.key('j');
    terminal_.key('j');  // from the position to order 1, then order 2
    terminal_.settle();
    // A selection marker is drawn somewhere on the screen.
    ASSERT_THAT(terminal_.screen(), HasSubstr("> "));

    // Order 1 is filled: the rows move up, the selection stays on order 2.
    send(update::Orders{
        "A1", {order("1", "BUY", 1, "FILLED", true), order("2", "BUY", 2), order("3", "BUY", 3)}});
    // Order 1 is final now and leaves the listed rows; the selection must stay on order 2, not on
    // the row that takes its place.
    wait_state([](const AccountState& s) { return s.orders[0].finalStatus == true; });
    terminal_.key('x');
    // Polls until the cancel reaches the broker or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + k_wait;
    while (back_end_.broker()->cancels().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(back_end_.broker()->cancels(), std::vector<std::string>{"2"});

    // Order 2 leaves the list: nothing is selected and cancel sends nothing.
    send(update::Orders{"A1", {order("3", "BUY", 3)}});
    // The selected order vanished, so the view selects nothing and says so.
    EXPECT_THAT(terminal_.wait_for("left the list"),
                HasSubstr("Order 2 left the list: nothing selected"));
    terminal_.key('x');
    EXPECT_THAT(terminal_.wait_for("Refused"), HasSubstr("Refused: no order selected"));
    // The refused cancel never reached the broker.
    EXPECT_EQ(back_end_.broker()->cancels().size(), 1u);
}

TEST_F(ViewLoopTest, SequencesAndPastesAreNeverHotkeys) {
    start();
    arm();
    // An unrecognised escape sequence arrives as one Unknown event; it must not be taken as keys.
    terminal_.push({KeyEvent::Kind::Unknown, {}, "ESC [1;5C"});
    EXPECT_THAT(terminal_.wait_for("Ignored key sequence"),
                HasSubstr("Ignored key sequence ESC [1;5C"));
    // A paste is ignored whole, although its text holds the hotkey letters b and X.
    terminal_.push({KeyEvent::Kind::Paste, {}, "bbbX"});
    EXPECT_THAT(terminal_.wait_for("Ignored a paste"), HasSubstr("Ignored a paste"));
    // In a confirmation an unknown sequence neither answers it nor leaks keys.
    terminal_.key('X');
    ASSERT_THAT(terminal_.wait_for("Type YES"), HasSubstr("Type YES"));
    // Arrives during the confirmation prompt; it must neither answer the prompt nor count as typed
    // letters.
    terminal_.push({KeyEvent::Kind::Unknown, {}, "ESC [1;5C"});
    terminal_.type("YES");
    terminal_.enter();
    // YES still confirms, and exactly one close is sent.
    EXPECT_EQ(wait_orders(1).size(), 1u);
    // After the loop has read everything, nothing more was sent.
    terminal_.settle();
    EXPECT_EQ(orders_sent(), 1u);
}

}  // namespace
}  // namespace tessaline::tui
