// The loop wakes on a key or after at most refresh_ms, and redraws only when the session's
// state version, the connection's description, the clock, the message line or the terminal size
// changed, at most once per refresh_ms. Broker calls (symbol lookup, orders, cancels) run on
// detached worker threads holding the session; their results come back through an inbox that
// the loop drains, so all view state stays on the loop's thread.
#include "cli/tui/view_loop.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cli/number_format.h"
#include "cli/ny_calendar.h"
#include "cli/tui/confirmation.h"
#include "cli/tui/selection.h"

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

class ViewLoop {
  public:
    ViewLoop(std::shared_ptr<LiveSession> session, Terminal& terminal, const ViewSetup& setup)
        : session_(std::move(session)),
          terminal_(terminal),
          setup_(setup),
          inbox_(std::make_shared<Inbox>()),
          state_(std::make_shared<AccountState>()) {
        status_.back_end = setup.back_end;
        help_ = "q quit  j/k move  / symbol  Ctrl+A arm";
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

    // Reads what may have changed outside: the state, the connection, the clock, the size.
    bool refresh_inputs() {
        bool changed = false;
        const auto now = Clock::now();
        if (auto snapshot = session_->state_if_changed(version_)) {
            state_ = std::move(snapshot->state);
            version_ = snapshot->version;
            note_quotes(now);
            clamp_selection(status_, *state_);
            changed = true;
        }
        const ConnectionState connection = session_->connection();
        std::string text = tessaline::describe(connection, now);
        const bool live = is_live(connection);
        if (text != status_.connection || live != status_.live) {
            status_.connection = std::move(text);
            status_.live = live;
            changed = true;
        }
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

    // A quote's age counts from when this view first saw it; one that left the state (a fresh
    // snapshot after a reconnect) counts again from its next arrival.
    void note_quotes(Clock::time_point now) {
        std::erase_if(quote_seen_,
                      [this](const auto& entry) { return state_->quotes.count(entry.first) == 0; });
        for (const auto& [symbol, quote] : state_->quotes) {
            auto seen = quote_seen_.find(symbol);
            if (seen == quote_seen_.end()) {
                quote_seen_.emplace(symbol, std::pair(quote, now));
            } else if (!(seen->second.first == quote)) {
                seen->second = {quote, now};
            }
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
        if (event.kind != KeyEvent::Kind::Key) return;  // the size is read on every pass
        handle_key(event.chord);
    }

    void handle_key(const KeyChord& chord) {
        const int key = chord.alt ? keycode::k_escape : chord.code;
        switch (mode_) {
            case Mode::Symbol:
                return symbol_key(key);
            case Mode::Confirm:
                return confirm_key(key);
            case Mode::QuitAsk:
                if (key == 'y' || key == 'Y') {
                    quit_ = true;
                } else {
                    mode_ = Mode::Normal;
                    say("Still running.");
                }
                return;
            case Mode::Normal:
                break;
        }
        if (!chord.alt) {
            switch (key) {
                case 'q':
                    if (!in_flight_.empty()) {
                        mode_ = Mode::QuitAsk;
                        status_.message = "An order is in flight: quit anyway? (y/N)";
                        status_.message_is_error = true;
                        return;
                    }
                    quit_ = true;
                    return;
                case 'j':
                case keycode::k_down:
                    return move(1);
                case 'k':
                case keycode::k_up:
                    return move(-1);
                case '/':
                case keycode::k_line_feed:
                case keycode::k_return:
                case keycode::k_enter_key:
                    mode_ = Mode::Symbol;
                    typed_.clear();
                    status_.message = "Symbol (Enter: select, Esc: back): ";
                    status_.message_is_error = false;
                    return;
                case k_arm_key:
                    return arm_or_disarm();
                default:
                    break;
            }
        }
        if (const Hotkey* hotkey = find_hotkey(setup_.hotkeys, chord)) hotkey_pressed(*hotkey);
    }

    void move(int rows) {
        move_selection(status_, *state_, rows);
        std::string symbol;
        if (const Position* position = selected_position(status_, *state_)) {
            symbol = position_symbol(*position);
        } else if (const Order* order = selected_order(status_, *state_)) {
            symbol = order->instrument.value_or("");
        }
        if (!symbol.empty() && symbol != status_.symbol) select_symbol(symbol);
    }

    void symbol_key(int key) {
        switch (key) {
            case keycode::k_escape:
                mode_ = Mode::Normal;
                show_message();
                return;
            case keycode::k_line_feed:
            case keycode::k_return:
            case keycode::k_enter_key:
                mode_ = Mode::Normal;
                show_message();
                if (!typed_.empty()) select_symbol(upper(typed_));
                return;
            case keycode::k_backspace:
            case keycode::k_delete:
            case keycode::k_backspace_key:
                if (!typed_.empty()) typed_.pop_back();
                break;
            default:
                if (key > 0x20 && key < 0x7F && typed_.size() < 32) {
                    typed_.push_back(static_cast<char>(key));
                }
        }
        status_.message = "Symbol (Enter: select, Esc: back): " + typed_;
    }

    // Selects the symbol at once; the lookup (description, increments) and the quote
    // subscription follow from a worker once the session is live.
    void select_symbol(const std::string& symbol) {
        status_.symbol = symbol;
        status_.symbol_description.clear();
        say(fmt::format("Looking up {}...", symbol));
        auto session = session_;
        auto inbox = inbox_;
        std::thread([session, inbox, symbol, this] {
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
            status_.armed = false;
            say("SAFE: hotkeys show what they would send.");
            return;
        }
        bool paper = false;
        if (state_->current_account) paper = state_->current_account->paper.value_or(false);
        auto steps = arming_confirmations(paper, setup_.allow_live);
        if (!steps) return say(steps.error(), true);
        start_confirm(std::move(*steps), [this] {
            status_.armed = true;
            say("ARMED: hotkeys send orders. Ctrl+A makes them safe again.");
        });
    }

    void start_confirm(std::vector<Confirmation> steps, std::function<void()> on_yes) {
        confirmations_ = std::move(steps);
        on_yes_ = std::move(on_yes);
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
                mode_ = Mode::Normal;
                confirmations_.clear();
                say("Not confirmed: nothing changed.");
                return;
            case Confirmation::Outcome::Confirmed:
                confirmations_.erase(confirmations_.begin());
                if (!confirmations_.empty()) {
                    status_.message = confirmations_.front().line();
                    return;
                }
                mode_ = Mode::Normal;
                std::exchange(on_yes_, nullptr)();
                return;
        }
    }

    OrderContext order_context() const {
        OrderContext context;
        context.symbol = status_.symbol;
        context.session_live = status_.live;
        context.order_in_flight = in_flight_.count(status_.symbol) > 0;
        if (auto seen = quote_seen_.find(status_.symbol); seen != quote_seen_.end()) {
            context.quote = seen->second.first;
            context.quote_age = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - seen->second.second);
        }
        if (auto instrument = instruments_.find(status_.symbol); instrument != instruments_.end()) {
            context.instrument = instrument->second;
        }
        for (const Position& position : state_->positions) {
            if (position_symbol(position) == status_.symbol) {
                context.position += position.quantity.value_or(0);
            }
        }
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
            OrderTicket order = *ticket;
            return start_confirm({flatten_confirmation(order.symbol, plain_number(order.quantity))},
                                 [this, order] { send(order); });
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
        in_flight_.insert(ticket.symbol);
        const std::string what = describe(ticket);
        say(fmt::format("Sending {}...", what));
        auto session = session_;
        auto inbox = inbox_;
        OrderRequest request = order_request(ticket);
        std::thread([session, inbox, request, what, symbol = ticket.symbol, this] {
            auto placed = session->place_order(request);
            inbox->post([this, placed, what, symbol] {
                in_flight_.erase(symbol);
                if (placed) {
                    say(fmt::format("Sent {}: {}", what, *placed));
                } else {
                    say(fmt::format("Rejected {}: {}", what, placed.error().display()), true);
                }
            });
        }).detach();
    }

    void cancel_pressed(const Hotkey& hotkey) {
        CancelContext context;
        context.session_live = status_.live;
        context.symbol = status_.symbol;
        context.selected_order = selected_order(status_, *state_);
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
        std::thread([session, inbox, account, ids = *ids, this] {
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
    ViewStatus status_;
    TerminalSize size_;
    std::string help_;
    std::string message_;
    bool message_is_error_ = false;
    Mode mode_ = Mode::Normal;
    std::string typed_;
    std::vector<Confirmation> confirmations_;
    std::function<void()> on_yes_;
    bool quit_ = false;

    // The state's quotes with the time each was first seen.
    std::map<std::string, std::pair<PriceUpdate, Clock::time_point>> quote_seen_;
    std::map<std::string, Instrument> instruments_;
    std::set<std::string> in_flight_;  // symbols with an order sent and not yet answered
};

}  // namespace

void run_view(const std::shared_ptr<LiveSession>& session, Terminal& terminal,
              const ViewSetup& setup, const std::atomic<bool>& stop) {
    ViewLoop loop(session, terminal, setup);
    loop.run(stop);
}

}  // namespace tessaline::tui
