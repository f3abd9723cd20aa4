// The loop wakes on a key or after at most refresh_ms, and redraws only when the session's
// state version, the connection's description, the clock, the message line or the terminal size
// changed, at most once per refresh_ms. Broker calls (symbol lookup, orders, cancels) run on
// detached worker threads holding the session; their results come back through an inbox that
// the loop drains, so all view state stays on the loop's thread.
//
// What keeps an order where the user meant it:
// - arming belongs to one account, one connection and one paper/live flag: a change of any of
//   them, or a connection that is not up, makes the hotkeys safe again, with the reason;
// - every order names the account the screen showed, and the session refuses it when that is no
//   longer its account;
// - an order whose outcome is unknown blocks its symbol until the server lists it or the user
//   clears it with Ctrl+U and a typed word;
// - a close is computed again when it is sent, from the position less what is already closing;
// - the orders pane's selection follows the order, not the row.
#include "cli/tui/view_loop.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "cli/ny_calendar.h"
#include "cli/read_warnings.h"
#include "cli/tui/confirmation.h"
#include "cli/tui/line_editor.h"
#include "cli/tui/selection.h"
#include "cli/tui/view_keys.h"
#include "core/broker/client_id.h"
#include "core/broker/thread_guard.h"
#include "core/text/plain_number.h"

namespace tessaline::tui {
namespace {

using Clock = std::chrono::steady_clock;

// What the workers hand back: steps to run on the loop's thread.
class Inbox {
  public:
    void post(std::function<void()> step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    std::deque<std::function<void()>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(steps_, {});
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> steps_;
};

bool is_live(const ConnectionState& state) { return std::holds_alternative<conn::Live>(state); }

// Connected, if perhaps quiet for a moment; anything else means the connection is not there.
bool is_up(const ConnectionState& state) {
    return std::holds_alternative<conn::Live>(state) || std::holds_alternative<conn::Stale>(state);
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Empty without time-zone data: the header then goes without the clock.
std::string new_york_clock() {
    static const auto zone = new_york_zone();
    if (!zone) return {};
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return date::format("%H:%M:%S", date::make_zoned(*zone, now));
}

std::string position_symbol(const Position& position) {
    if (position.symbol) return *position.symbol;
    if (position.positionKey && position.positionKey->positionCode) {
        return *position.positionKey->positionCode;
    }
    return {};
}

// Whether a working order may reduce a position that is long (or short). An order that does
// not say its side counts by the sign of its quantity or its legs' position effect; one that
// says nothing of either counts as reducing, so a close never oversells on a guess.
bool reduces(const Order& order, bool long_position) {
    if (order.side) return (upper(*order.side) == "SELL") == long_position;
    if (order.quantity && *order.quantity < 0) return long_position;
    if (order.legs) {
        for (const OrderLeg& leg : *order.legs) {
            if (leg.positionEffect == "OPENING") return false;
            if (leg.positionEffect == "CLOSING") return true;
        }
    }
    return true;
}

// What is left of a working order.
double remaining(const Order& order) {
    if (order.remainingQuantity) return std::fabs(*order.remainingQuantity);
    return std::max(0.0, std::fabs(order.quantity.value_or(0)) - order.filledQuantity.value_or(0));
}

// Arming is valid for this much of the world; when any of it changes, the hotkeys are safe again.
struct ArmContext {
    std::optional<std::string> account;
    int connects = 0;
    bool paper = false;
    bool operator==(const ArmContext&) const = default;
};

// A close of ours, counted against the position from the moment it is sent until the position
// shows it (or the order ends without a fill).
struct CloseTrack {
    std::string client_id;
    std::string symbol;
    double quantity = 0;
    double position_at_send = 0;  // signed
    std::optional<Clock::time_point> final_at;
};

// An order whose outcome is unknown: its symbol takes no order until this is resolved.
struct Blocked {
    std::string client_id;
    std::string what;
};

class ViewLoop {
  public:
    ViewLoop(std::shared_ptr<LiveSession> session, Terminal& terminal, const ViewSetup& setup)
        : session_(std::move(session)),
          terminal_(terminal),
          setup_(setup),
          inbox_(std::make_shared<Inbox>()),
          state_(std::make_shared<AccountState>()) {
        status_.back_end = setup.back_end;
        help_ = view_key_help();
        if (const std::string keys = help_text(setup.hotkeys); !keys.empty()) {
            help_ += "  " + keys;
        }
        status_.key_help = help_;
        say("SAFE: hotkeys show what they would send. Ctrl+A arms them.");
        if (setup.symbol && !setup.symbol->empty()) select_symbol(upper(*setup.symbol));
    }

    void run(const std::atomic<bool>& stop) {
        auto last_draw = Clock::now() - setup_.refresh;
        bool dirty = true;
        while (!stop.load() && !quit_) {
            const auto now = Clock::now();
            const auto since =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last_draw);
            const auto wait = dirty ? std::max(std::chrono::milliseconds(0), setup_.refresh - since)
                                    : setup_.refresh;
            const KeyEvent event = terminal_.read_key(wait);
            if (event.kind != KeyEvent::Kind::None) {
                // What the key acts on is read first: a key must never act on a world older
                // than the screen it answers.
                refresh_inputs();
                handle_event(event);
                dirty = true;
            }
            for (auto& step : inbox_->take()) {
                step();
                dirty = true;
            }
            dirty = refresh_inputs() || dirty;
            const auto after = Clock::now();
            if (dirty && after - last_draw >= setup_.refresh) {
                terminal_.draw(draw_view(*state_, status_, size_.width, size_.height));
                last_draw = after;
                dirty = false;
            }
        }
    }

  private:
    enum class Mode { Normal, Symbol, Confirm, QuitAsk };

    // Reads what may have changed outside: the state, the connection, the clock, the size; and
    // what follows from that (arming, blocked symbols, the selection, an expired prompt).
    bool refresh_inputs() {
        bool changed = false;
        const auto now = Clock::now();
        if (auto snapshot = session_->state_if_changed(version_)) {
            state_ = std::move(snapshot->state);
            version_ = snapshot->version;
            follow_selection();
            resolve_blocked();
            warn_unreadable();
            changed = true;
        }
        connection_ = session_->connection();
        std::string text = tessaline::describe(connection_, now);
        const bool live = is_live(connection_);
        if (text != status_.connection || live != status_.live) {
            status_.connection = std::move(text);
            status_.live = live;
            changed = true;
        }
        changed = check_arming() || changed;
        changed = check_prompt_expiry(now) || changed;
        if (std::string clock = new_york_clock(); clock != status_.ny_time) {
            status_.ny_time = std::move(clock);
            changed = true;
        }
        if (const TerminalSize size = terminal_.size(); size != size_) {
            size_ = size;
            changed = true;
        }
        return changed;
    }

    ArmContext arm_context() const {
        ArmContext context;
        context.account = state_->current_account_id();
        context.connects = session_->connects();
        if (state_->current_account) context.paper = state_->current_account->paper.value_or(false);
        return context;
    }

    // Why arming for `armed` no longer holds, empty while it does.
    std::string arming_broken(const ArmContext& armed) const {
        if (!is_up(connection_)) return "the connection is down";
        const ArmContext now = arm_context();
        if (now.account != armed.account) {
            return fmt::format("the account changed ({} -> {})", armed.account.value_or("none"),
                               now.account.value_or("none"));
        }
        if (now.connects != armed.connects) return "the session reconnected";
        if (now.paper != armed.paper) {
            return fmt::format("the account is now {}", now.paper ? "PAPER" : "LIVE");
        }
        return {};
    }

    bool check_arming() {
        if (mode_ == Mode::Confirm && arming_prompt_) {
            if (const std::string why = arming_broken(*arming_prompt_); !why.empty()) {
                end_prompt();
                say(fmt::format("Not armed: {}. Ctrl+A to arm again.", why), true);
                return true;
            }
        }
        if (!armed_for_) return false;
        const std::string why = arming_broken(*armed_for_);
        if (why.empty()) return false;
        disarm(fmt::format("SAFE: {}. Ctrl+A to arm again.", why));
        return true;
    }

    void disarm(std::string reason) {
        armed_for_.reset();
        status_.armed = false;
        // A flatten prompt answered after this would send on a world nobody armed.
        if (mode_ == Mode::Confirm && !arming_prompt_) end_prompt();
        say(std::move(reason), true);
    }

    bool check_prompt_expiry(Clock::time_point now) {
        if (mode_ != Mode::Confirm || !prompt_deadline_ || now < *prompt_deadline_) return false;
        end_prompt();
        say("The confirmation expired: nothing sent.", true);
        return true;
    }

    void end_prompt() {
        mode_ = Mode::Normal;
        confirmations_.clear();
        on_yes_ = nullptr;
        arming_prompt_.reset();
        prompt_deadline_.reset();
        show_message();
    }

    // The selection in the orders pane holds the order, not the row: when the list changes the
    // selection moves with the order, and when the order leaves the list nothing is selected.
    void follow_selection() {
        if (!selected_order_id_) {
            clamp_selection(status_, *state_);
            return;
        }
        const std::vector<const Order*> orders = listed_orders(*state_);
        for (std::size_t i = 0; i < orders.size(); ++i) {
            if (orders[i]->orderId == selected_order_id_) {
                status_.pane = Pane::Orders;
                status_.selected = i;
                return;
            }
        }
        say(fmt::format("Order {} left the list: nothing selected", *selected_order_id_));
        selected_order_id_.reset();
        status_.has_selection = false;
    }

    void remember_selection() {
        selected_order_id_.reset();
        if (const Order* order = selected_order(status_, *state_)) {
            selected_order_id_ = order->orderId;
        }
    }

    // An order of unknown outcome is resolved when the server lists it under its client id.
    void resolve_blocked() {
        if (blocked_.empty()) return;
        const std::vector<SentOrder> sent = session_->sent_orders();
        for (auto it = blocked_.begin(); it != blocked_.end();) {
            const std::string& client_id = it->second.client_id;
            const Order* listed = nullptr;
            for (const Order& order : state_->orders) {
                if (order.clientOrderId == client_id) listed = &order;
            }
            const bool session_listed = std::any_of(sent.begin(), sent.end(), [&](const auto& s) {
                return s.client_id == client_id && s.status == SentOrderStatus::Listed;
            });
            if (listed == nullptr && !session_listed) {
                ++it;
                continue;
            }
            std::string status = listed ? listed->status.value_or("listed") : "listed";
            say(fmt::format("{}: the order of unknown outcome ({}) is {}", it->first, client_id,
                            status));
            it = blocked_.erase(it);
        }
    }

    // A message of account data that could not be read: the view may be missing some of it.
    // Said once per message type, like the commands' warnings.
    void warn_unreadable() {
        for (const auto& [type, tally] : state_->message_tallies) {
            if (tally.failed == 0 || !tally.kind || !unreadable_said_.insert(type).second) continue;
            say(unreadable_warning(type, tally), true);
        }
    }

    void say(std::string text, bool error = false) {
        message_ = std::move(text);
        message_is_error_ = error;
        if (mode_ == Mode::Normal) show_message();
    }

    void show_message() {
        status_.message = message_;
        status_.message_is_error = message_is_error_;
    }

    void handle_event(const KeyEvent& event) {
        switch (event.kind) {
            case KeyEvent::Kind::None:
            case KeyEvent::Kind::Resize:  // the size is read on every pass
                return;
            case KeyEvent::Kind::Unknown:
                // Nothing of a sequence no key is bound to acts, in any mode.
                return note(fmt::format("Ignored key sequence {}", event.text));
            case KeyEvent::Kind::Paste:
                if (mode_ == Mode::Symbol) {
                    editor_.type(event.text);
                    status_.message = symbol_prompt();
                    return;
                }
                return note("Ignored a paste: pasted text is never a hotkey");
            case KeyEvent::Kind::Key:
                return handle_key(event.chord);
        }
    }

    // A note on the message line that leaves a prompt where it is.
    void note(std::string text) {
        if (mode_ == Mode::Normal) return say(std::move(text));
        status_.message = text + " | " + status_.message;
    }

    std::string symbol_prompt() const {
        return "Symbol (Enter: select, Esc: back): " + editor_.text();
    }

    void handle_key(const KeyChord& chord) {
        // Alt chords are no text: in a prompt they are ignored, never read as Escape and a key.
        switch (mode_) {
            case Mode::Symbol:
                if (!chord.alt) symbol_key(chord.code);
                return;
            case Mode::Confirm:
                if (!chord.alt) confirm_key(chord.code);
                return;
            case Mode::QuitAsk:
                if (!chord.alt && (chord.code == 'y' || chord.code == 'Y')) {
                    quit_ = true;
                } else {
                    mode_ = Mode::Normal;
                    say("Still running.");
                }
                return;
            case Mode::Normal:
                break;
        }
        if (const auto action = view_action(chord)) return view_key(*action);
        if (const Hotkey* hotkey = find_hotkey(setup_.hotkeys, chord)) hotkey_pressed(*hotkey);
    }

    void view_key(ViewAction action) {
        switch (action) {
            case ViewAction::Quit:
                if (!in_flight_.empty()) {
                    mode_ = Mode::QuitAsk;
                    status_.message = "An order is in flight: quit anyway? (y/N)";
                    status_.message_is_error = true;
                    return;
                }
                quit_ = true;
                return;
            case ViewAction::MoveDown:
                return move(1);
            case ViewAction::MoveUp:
                return move(-1);
            case ViewAction::SymbolEntry:
                mode_ = Mode::Symbol;
                editor_ = LineEditor();
                status_.message = symbol_prompt();
                status_.message_is_error = false;
                return;
            case ViewAction::Arm:
                return arm_or_disarm();
            case ViewAction::ClearUnknown:
                return clear_unknown();
        }
    }

    void move(int rows) {
        move_selection(status_, *state_, rows);
        remember_selection();
        std::string symbol;
        if (const Position* position = selected_position(status_, *state_)) {
            symbol = position_symbol(*position);
        } else if (const Order* order = selected_order(status_, *state_)) {
            symbol = order->instrument.value_or("");
        }
        if (!symbol.empty() && symbol != status_.symbol) select_symbol(symbol);
    }

    void symbol_key(int key) {
        switch (editor_.key(key)) {
            case LineEditor::Outcome::Editing:
                status_.message = symbol_prompt();
                return;
            case LineEditor::Outcome::Abandoned:
                mode_ = Mode::Normal;
                show_message();
                return;
            case LineEditor::Outcome::Entered:
                mode_ = Mode::Normal;
                show_message();
                if (!editor_.text().empty()) select_symbol(upper(editor_.text()));
                return;
        }
    }

    // Selects the symbol at once; the lookup (description, increments) and the quote
    // subscription follow from a worker once the session is live.
    void select_symbol(const std::string& symbol) {
        status_.symbol = symbol;
        status_.symbol_description.clear();
        say(fmt::format("Looking up {}...", symbol));
        auto session = session_;
        auto inbox = inbox_;
        guarded_thread("[tui] symbol lookup", [session, inbox, symbol, this] {
            session->wait_until(
                [](const ConnectionState& c, const AccountState&) { return is_live(c); },
                std::chrono::seconds(60));
            std::string description;
            std::optional<Instrument> instrument;
            std::string problem;
            if (auto broker = session->broker()) {
                if (auto matches = (*broker)->search_symbols(symbol)) {
                    for (const SymbolMatch& match : *matches) {
                        if (match.symbol == symbol && match.description) {
                            description = *match.description;
                            break;
                        }
                    }
                }
                if (auto info = (*broker)->instrument_info(symbol)) {
                    instrument = *info;
                    if (description.empty() && info->description) description = *info->description;
                } else {
                    problem = info.error().display();
                }
            } else {
                problem = broker.error().display();
            }
            auto subscribed = session->subscribe_quotes({symbol});
            if (!subscribed && problem.empty()) problem = subscribed.error().display();
            inbox->post([this, symbol, description, instrument, problem] {
                if (instrument) instruments_[symbol] = *instrument;
                if (status_.symbol != symbol) return;
                status_.symbol_description = description;
                if (problem.empty()) {
                    say(fmt::format("{} selected", symbol));
                } else {
                    say(fmt::format("{}: {}", symbol, problem), true);
                }
            });
        }).detach();
    }

    void arm_or_disarm() {
        if (status_.armed) {
            armed_for_.reset();
            status_.armed = false;
            say("SAFE: hotkeys show what they would send.");
            return;
        }
        if (!is_up(connection_)) return say("Not armed: the session is not connected", true);
        const ArmContext context = arm_context();
        if (!context.account) return say("Not armed: no account is known yet", true);
        auto steps = arming_confirmations(context.paper, setup_.allow_live);
        if (!steps) return say(steps.error(), true);
        start_confirm(std::move(*steps), [this, context] {
            if (const std::string why = arming_broken(context); !why.empty()) {
                return say(fmt::format("Not armed: {}", why), true);
            }
            armed_for_ = context;
            status_.armed = true;
            say(fmt::format("ARMED on {}: hotkeys send orders. Ctrl+A makes them safe again.",
                            *context.account));
        });
        arming_prompt_ = context;
    }

    void clear_unknown() {
        const auto blocked = blocked_.find(status_.symbol);
        if (blocked == blocked_.end()) {
            return say(fmt::format("Nothing to clear: no order of unknown outcome for {}",
                                   status_.symbol.empty() ? "the selection" : status_.symbol));
        }
        const std::string symbol = blocked->first;
        const std::string client_id = blocked->second.client_id;
        start_confirm(
            {Confirmation(fmt::format("unblock {} (check its orders first)", symbol), "CLEAR")},
            [this, symbol, client_id] {
                const auto still = blocked_.find(symbol);
                if (still == blocked_.end() || still->second.client_id != client_id) {
                    return;
                }
                blocked_.erase(still);
                say(fmt::format("{} unblocked: order {} may still exist", symbol, client_id));
            });
    }

    void start_confirm(std::vector<Confirmation> steps, std::function<void()> on_yes,
                       std::optional<Clock::time_point> deadline = std::nullopt) {
        confirmations_ = std::move(steps);
        on_yes_ = std::move(on_yes);
        arming_prompt_.reset();
        prompt_deadline_ = deadline;
        mode_ = Mode::Confirm;
        status_.message = confirmations_.front().line();
        status_.message_is_error = false;
    }

    void confirm_key(int key) {
        Confirmation& step = confirmations_.front();
        switch (step.key(key)) {
            case Confirmation::Outcome::Pending:
                status_.message = step.line();
                return;
            case Confirmation::Outcome::Declined:
                end_prompt();
                say("Not confirmed: nothing changed.");
                return;
            case Confirmation::Outcome::Confirmed: {
                confirmations_.erase(confirmations_.begin());
                if (!confirmations_.empty()) {
                    status_.message = confirmations_.front().line();
                    return;
                }
                auto on_yes = std::exchange(on_yes_, nullptr);
                end_prompt();
                on_yes();
                return;
            }
        }
    }

    // The quantity already on its way to reduce the position in `symbol` that is held as
    // `position`: working orders on the reducing side, and our closes that the position does
    // not show yet.
    double closing_quantity(const std::string& symbol, double position) {
        if (position == 0) return 0;
        double closing = 0;
        for (const Order* order : listed_orders(*state_)) {
            if (order->instrument != symbol || !reduces(*order, position > 0)) continue;
            closing += remaining(*order);
        }
        const auto now = Clock::now();
        std::erase_if(closes_, [&](CloseTrack& close) {
            if (close.symbol != symbol) return false;
            const Order* listed = nullptr;
            for (const Order& order : state_->orders) {
                if (order.clientOrderId == close.client_id) listed = &order;
            }
            // The position shows a fill once it moved toward zero by the filled quantity.
            const auto shown = [&](double filled) {
                return std::fabs(position) <= std::fabs(close.position_at_send) - filled + 1e-9;
            };
            if (listed == nullptr) {
                // On its way, or accepted and not listed yet.
                if (shown(close.quantity)) return true;
                closing += close.quantity;
                return false;
            }
            if (!listed->finalStatus.value_or(false)) return false;  // counted as working
            const double filled = listed->filledQuantity.value_or(0);
            if (!close.final_at) close.final_at = now;
            if (filled <= 0 || shown(filled) || now - *close.final_at > setup_.fill_catch_up) {
                return true;
            }
            closing += filled;
            return false;
        });
        return closing;
    }

    // The signed quantity held in `symbol`, over every position of it.
    double held_quantity(const std::string& symbol) const {
        double held = 0;
        for (const Position& position : state_->positions) {
            if (position_symbol(position) == symbol) held += position.quantity.value_or(0);
        }
        return held;
    }

    OrderContext order_context() {
        OrderContext context;
        context.symbol = status_.symbol;
        context.session_live = status_.live;
        context.order_in_flight = in_flight_.count(status_.symbol) > 0;
        if (const auto blocked = blocked_.find(status_.symbol); blocked != blocked_.end()) {
            context.blocked =
                fmt::format("{} is blocked: order {} has an unknown outcome (Ctrl+U clears)",
                            status_.symbol, blocked->second.client_id);
        }
        if (auto quote = state_->quotes.find(status_.symbol); quote != state_->quotes.end()) {
            context.quote = quote->second;
            if (auto times = session_->quote_times(status_.symbol)) {
                const auto now = SessionClock::now();
                const auto age = [&](const std::optional<SessionTime>& at) {
                    return at ? std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    now - *at))
                              : std::nullopt;
                };
                context.bid_age = age(times->bid_at);
                context.ask_age = age(times->ask_at);
            }
        }
        if (auto instrument = instruments_.find(status_.symbol); instrument != instruments_.end()) {
            context.instrument = instrument->second;
        }
        context.position = held_quantity(status_.symbol);
        context.closing = closing_quantity(status_.symbol, context.position);
        return context;
    }

    void hotkey_pressed(const Hotkey& hotkey) {
        if (hotkey.action == HotkeyAction::Cancel || hotkey.action == HotkeyAction::CancelAll) {
            return cancel_pressed(hotkey);
        }
        auto ticket = order_for(hotkey, order_context(), setup_.limits);
        if (!ticket) return say(fmt::format("Refused: {}", ticket.error()), true);
        if (!status_.armed) return say(fmt::format("SAFE: would send {}", describe(*ticket)));
        if (hotkey.action == HotkeyAction::ClosePosition) {
            const OrderTicket shown = *ticket;
            const ArmContext context = arm_context();
            return start_confirm(
                {flatten_confirmation(shown.symbol, plain_number(shown.quantity))},
                [this, hotkey, shown, context] { send_close(hotkey, shown, context); },
                Clock::now() + setup_.order_prompt_expiry);
        }
        send(*ticket);
    }

    // After the confirmation the close is computed again from the world as it is now: the
    // prompt may have stayed open while the position, the quote or the account moved.
    // The loop read the session's state and connection just before the key that confirmed it.
    void send_close(const Hotkey& hotkey, const OrderTicket& shown, const ArmContext& context) {
        if (!status_.armed || arm_context() != context) {
            return say("Not sent: the account or the connection changed during the confirmation",
                       true);
        }
        if (status_.symbol != shown.symbol) {
            return say(fmt::format("Not sent: {} is no longer selected", shown.symbol), true);
        }
        auto ticket = order_for(hotkey, order_context(), setup_.limits);
        if (!ticket) return say(fmt::format("Not sent: {}", ticket.error()), true);
        if (ticket->side != shown.side || ticket->quantity > shown.quantity) {
            return say(fmt::format("Not sent: the position changed, the close is now {}; press "
                                   "the key again",
                                   describe(*ticket)),
                       true);
        }
        send(*ticket);
    }

    void send(const OrderTicket& ticket) {
        // The rules saw no order in flight when the key was pressed; the confirmation may have
        // taken a while, so look again.
        if (in_flight_.count(ticket.symbol) > 0) {
            return say(fmt::format("Refused: an order for {} is still in flight", ticket.symbol),
                       true);
        }
        if (blocked_.count(ticket.symbol) > 0) {
            return say(
                fmt::format("Refused: {} is blocked by an order of unknown outcome", ticket.symbol),
                true);
        }
        const std::optional<std::string> account = state_->current_account_id();
        if (!account) return say("Refused: no account is known", true);
        in_flight_.insert(ticket.symbol);
        const std::string what = describe(ticket);
        say(fmt::format("Sending {}...", what));
        OrderRequest request = order_request(ticket);
        request.account_id = account;
        const double position = held_quantity(ticket.symbol);
        auto session = session_;
        auto inbox = inbox_;
        guarded_thread("[tui] order", [session, inbox, request, what, ticket, position,
                                       this]() mutable {
            std::string client_id;
            Result<std::string> placed = tl::unexpected(BrokerError::config("not sent"));
            // The id is made here, before the order goes out, so that an order of unknown
            // outcome can be named and found.
            auto broker = session->broker();
            auto prepared = broker ? prepare_order(**broker, std::move(request))
                                   : Result<OrderRequest>(tl::unexpected(broker.error()));
            if (prepared) {
                client_id = prepared->client_id;
                placed = session->place_order(std::move(*prepared));
            } else {
                placed = tl::unexpected(prepared.error());
            }
            inbox->post([this, placed, what, ticket, client_id, position] {
                in_flight_.erase(ticket.symbol);
                if (placed || placed.error().outcome_unknown()) {
                    if (ticket.closes) {
                        closes_.push_back(
                            {client_id, ticket.symbol, ticket.quantity, position, {}});
                    }
                }
                if (placed) return say(fmt::format("Sent {}: {}", what, *placed));
                if (placed.error().outcome_unknown()) {
                    blocked_[ticket.symbol] = {client_id, what};
                    // The essential words first: the line may be cut at the screen's width.
                    return say(fmt::format("Outcome unknown: id {}, {} blocked (Ctrl+U)", client_id,
                                           ticket.symbol),
                               true);
                }
                say(fmt::format("Rejected {}: {}", what, placed.error().display()), true);
            });
        }).detach();
    }

    void cancel_pressed(const Hotkey& hotkey) {
        CancelContext context;
        context.session_live = status_.live;
        context.symbol = status_.symbol;
        const Order* selected = nullptr;
        if (selected_order_id_) {
            for (const Order* order : listed_orders(*state_)) {
                if (order->orderId == selected_order_id_) selected = order;
            }
        }
        context.selected_order = selected;
        context.pending = listed_orders(*state_);
        auto ids = cancels_for(hotkey, context);
        if (!ids) return say(fmt::format("Refused: {}", ids.error()), true);
        std::string list;
        for (const std::string& id : *ids) list += (list.empty() ? "" : ", ") + id;
        if (!status_.armed) return say(fmt::format("SAFE: would cancel {}", list));
        const std::string account = state_->current_account_id().value_or("");
        say(fmt::format("Cancelling {}...", list));
        auto session = session_;
        auto inbox = inbox_;
        guarded_thread("[tui] cancel", [session, inbox, account, ids = *ids, this] {
            std::string failures;
            for (const std::string& id : ids) {
                if (auto done = session->cancel_order(account, id); !done) {
                    failures += fmt::format(" {}: {}", id, done.error().display());
                }
            }
            inbox->post([this, failures, count = ids.size()] {
                if (failures.empty()) {
                    say(fmt::format("Cancel sent for {} order(s)", count));
                } else {
                    say("Cancel failed:" + failures, true);
                }
            });
        }).detach();
    }

    std::shared_ptr<LiveSession> session_;
    Terminal& terminal_;
    const ViewSetup& setup_;
    std::shared_ptr<Inbox> inbox_;

    std::shared_ptr<const AccountState> state_;
    std::uint64_t version_ = 0;
    ConnectionState connection_;
    ViewStatus status_;
    TerminalSize size_;
    std::string help_;
    std::string message_;
    bool message_is_error_ = false;
    Mode mode_ = Mode::Normal;
    LineEditor editor_;
    std::vector<Confirmation> confirmations_;
    std::function<void()> on_yes_;
    std::optional<ArmContext> arming_prompt_;  // the arming prompt is open for this
    std::optional<Clock::time_point> prompt_deadline_;
    bool quit_ = false;

    std::optional<ArmContext> armed_for_;
    std::optional<std::string> selected_order_id_;
    std::map<std::string, Instrument> instruments_;
    std::set<std::string> in_flight_;  // symbols with an order sent and not yet answered
    std::map<std::string, Blocked> blocked_;
    std::set<std::string> unreadable_said_;  // message types already warned about
    std::vector<CloseTrack> closes_;
};

}  // namespace

void run_view(const std::shared_ptr<LiveSession>& session, Terminal& terminal,
              const ViewSetup& setup, const std::atomic<bool>& stop) {
    ViewLoop loop(session, terminal, setup);
    loop.run(stop);
}

}  // namespace tessaline::tui
