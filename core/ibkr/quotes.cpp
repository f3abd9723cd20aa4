/*
 * Keeps streaming quotes from TWS in a shared book keyed by TWS request id. subscribe_ibkr_quotes
 * looks up each new symbol's contract, starts the reader thread when none runs, and sends one
 * market-data request per contract; run_quote_stream then folds each tick into its entry's
 * PriceUpdate and publishes it, while on_error re-requests after a data reset, falls back from
 * live to delayed data, or ends a request. The book's mutex guards the request map, the sink, the
 * requested data type and the running flag across the caller and the reader thread.
 */
#include "core/ibkr/quotes.h"

#include <fmt/format.h>

#include <cmath>

#include "core/ibkr/orders.h"
#include "core/log/log.h"

namespace tessaline {

namespace {

// TWS's "no value now": a price of -1, or 0 with a size of 0.
bool no_value(const tws::TickPrice& tick) {
    // A tick with no price is never treated as withdrawn.
    if (!tick.price) return false;
    return *tick.price == -1.0 || (*tick.price == 0.0 && tick.size && *tick.size == 0.0);
}

bool apply_size(PriceUpdate& quote, std::int32_t live_type, const std::optional<double>& size) {
    switch (live_type) {
        case tws::tick::k_bid_size:
            quote.bid_size = size;
            return true;
        case tws::tick::k_ask_size:
            quote.ask_size = size;
            return true;
        case tws::tick::k_last_size:
            quote.last_size = size;
            return true;
        case tws::tick::k_volume:
            // US stocks report the day's volume in lots of 100.
            if (!size) return false;
            // A volume of 12.5 lots becomes 1250 shares, rounded to the nearest whole number.
            quote.volume = std::llround(*size * 100.0);
            return true;
        default:
            return false;
    }
}

}  // namespace

bool apply_market_data(PriceUpdate& quote, const tws::Message& message) {
    if (const auto* price = std::get_if<tws::TickPrice>(&message)) {
        const auto type = tws::live_tick_type(price->tick_type);
        std::optional<double>* field = nullptr;
        std::optional<double>* size_field = nullptr;
        // Only a bid or ask is withdrawn: the last trade stays what it was.
        bool* withdrawn = nullptr;
        // Every case that goes on sets a size type, so -1 never reaches apply_size.
        std::int32_t size_type = -1;
        switch (type) {
            case tws::tick::k_bid:
                field = &quote.bid;
                size_field = &quote.bid_size;
                withdrawn = &quote.bid_withdrawn;
                size_type = tws::tick::k_bid_size;
                break;
            case tws::tick::k_ask:
                field = &quote.ask;
                size_field = &quote.ask_size;
                withdrawn = &quote.ask_withdrawn;
                size_type = tws::tick::k_ask_size;
                break;
            case tws::tick::k_last:
                field = &quote.last;
                size_type = tws::tick::k_last_size;
                break;
            default:
                return false;
        }
        const bool gone = no_value(*price);
        *field = gone ? std::nullopt : price->price;
        // Sizes are set, never added: TWS may repeat this one in a TICK_SIZE.
        if (price->size) apply_size(quote, size_type, price->size);
        if (withdrawn != nullptr) {
            *withdrawn = gone;
            // A withdrawn bid or ask clears its size too, even one just set from this tick: a bid
            // of -1 with size 300 leaves bid empty, bid_withdrawn true and bid_size empty.
            if (gone) size_field->reset();
        }
        // Each tick's own type decides whether the quote is marked delayed.
        quote.delayed = tws::is_delayed_tick_type(price->tick_type);
        return true;
    }
    if (const auto* size = std::get_if<tws::TickSize>(&message)) {
        if (!apply_size(quote, tws::live_tick_type(size->tick_type), size->size)) return false;
        quote.delayed = tws::is_delayed_tick_type(size->tick_type);
        return true;
    }
    // A market-data-type message only sets the delayed flag; any type other than the two delayed
    // ones clears it.
    if (const auto* kind = std::get_if<tws::MarketDataType>(&message)) {
        quote.delayed = kind->type == tws::market_data_type::k_delayed ||
                        kind->type == tws::market_data_type::k_delayed_frozen;
        return true;
    }
    return false;
}

void IbkrQuoteBook::publish(const PriceUpdate& quote) {
    // Callers hold the book's mutex; once a send fails the sink is dropped and later quotes are
    // not published.
    if (sink && !sink->send(update::Price{quote})) sink.reset();
}

void IbkrQuoteBook::attach(UpdateSender sender) {
    std::lock_guard lock(mutex);
    sink.emplace(std::move(sender));
    for (const auto& [id, entry] : requests) {
        const auto& q = entry.quote;
        // Replays to the new sender only quotes that already carry a price or size, so an empty
        // entry is not announced.
        if (q.bid || q.ask || q.last || q.bid_size || q.ask_size || q.last_size) publish(q);
    }
}

bool IbkrQuoteBook::subscribed(const std::string& symbol) const {
    for (const auto& [id, entry] : requests) {
        if (entry.quote.symbol == symbol) return true;
    }
    return false;
}

namespace {

// Codes with which TWS ends a live request of an account without a live subscription; delayed
// data may be there instead.
bool not_subscribed(std::int32_t code) { return code == 354 || code == 10089; }

// Starts the request for `entry` under a new id. The caller holds the book's mutex.
Result<void> start_request(IbkrQuoteBook& book, tws::TwsClient& client,
                           IbkrQuoteBook::Entry entry) {
    // The entry is stamped with the type asked for now, which on_error checks to know whether an
    // error answered a live request.
    entry.type = book.requested_type;
    auto id = client.request_market_data(entry.contract);
    if (!id) return tl::unexpected(id.error());
    book.requests.emplace(*id, std::move(entry));
    return ok();
}

void end_request(IbkrQuoteBook& book, std::int32_t id, const std::string& why) {
    const auto found = book.requests.find(id);
    if (found == book.requests.end()) return;
    const std::string symbol = found->second.quote.symbol;
    book.requests.erase(found);
    const std::string text = fmt::format("quotes for {} ended: {}", symbol, why);
    write_stderr(fmt::format("[ibkr] {}\n", text));
    // A failed send drops the sink just as publish does.
    if (book.sink && !book.sink->send(update::ReadFailed{book.account, text})) book.sink.reset();
}

// An error about a request or the connection.
void on_error(IbkrQuoteBook& book, tws::TwsClient& client, const tws::ErrorMessage& error) {
    if (error.id < 0) {
        if (error.code != tws::k_connectivity_restored_data_lost) return;
        // Every subscription on TWS's side is gone: ask again under new ids.
        auto entries = std::move(book.requests);
        book.requests.clear();
        (void)client.request_market_data_type(book.requested_type);
        for (auto& [id, entry] : entries) {
            if (auto started = start_request(book, client, std::move(entry)); !started) {
                write_stderr(fmt::format("[ibkr] quotes could not be requested again: {}\n",
                                         started.error().text()));
            }
        }
        return;
    }
    const auto found = book.requests.find(error.id);
    if (found == book.requests.end()) return;
    if (tws::is_informational(error.code)) {
        if (debug_enabled()) {
            write_stderr(fmt::format("[ibkr] quotes for {}: {}\n", found->second.quote.symbol,
                                     tws_error_text(error)));
        }
        return;
    }
    // Entries already sent as delayed are not retried, so a later 354 or 10089 for them ends the
    // request below.
    if (not_subscribed(error.code) && found->second.type == tws::market_data_type::k_live) {
        // No live data for this account: delayed data from now on, this symbol first (other
        // requests sent live before the switch come here in turn).
        auto entry = std::move(found->second);
        book.requests.erase(found);
        Result<void> retried = ok();
        // Only the first such error switches the whole book to delayed; later ones just retry
        // their own symbol.
        if (book.requested_type == tws::market_data_type::k_live) {
            book.requested_type = tws::market_data_type::k_delayed;
            retried = client.request_market_data_type(book.requested_type);
        }
        // The entry keeps its symbol and contract; start_request restamps its type as delayed and
        // files it under a new id.
        if (retried) retried = start_request(book, client, entry);
        if (!retried) {
            write_stderr(fmt::format("[ibkr] quotes for {} ended: {}\n", entry.quote.symbol,
                                     retried.error().text()));
        }
        return;
    }
    end_request(book, error.id, tws_error_text(error));
}

std::int32_t request_id_of(const tws::Message& message) {
    return std::visit(
        [](const auto& m) -> std::int32_t {
            if constexpr (requires { m.req_id; }) {
                return m.req_id;
            } else {
                return -1;
            }
        },
        message);
}

void run_quote_stream(const std::shared_ptr<IbkrQuoteBook>& book,
                      const std::shared_ptr<tws::TwsClient>& client, tws::Subscription stream) {
    for (;;) {
        auto message = stream.recv();
        // Any receive failure ends the thread.
        if (!message) break;
        std::lock_guard lock(book->mutex);
        if (const auto* error = std::get_if<tws::ErrorMessage>(&*message)) {
            on_error(*book, *client, *error);
            continue;
        }
        // Ticks for ids no longer in the book, such as ended requests, are dropped.
        const auto found = book->requests.find(request_id_of(*message));
        if (found == book->requests.end()) continue;
        if (apply_market_data(found->second.quote, *message)) book->publish(found->second.quote);
    }
    std::lock_guard lock(book->mutex);
    // With running false the next subscribe opens a new stream and thread; the requests are
    // cleared since they belonged to the old stream.
    book->running = false;
    book->requests.clear();
    // The stream's receiver must see the end once the other producers are gone.
    book->sink.reset();
}

}  // namespace

Result<void> subscribe_ibkr_quotes(const std::shared_ptr<IbkrQuoteBook>& book,
                                   const std::shared_ptr<tws::TwsClient>& client,
                                   const std::vector<std::string>& symbols,
                                   const std::function<bool(std::function<void()>)>& spawn) {
    std::vector<std::string> unknown;
    std::vector<std::pair<std::string, tws::Contract>> found;
    for (const auto& symbol : symbols) {
        {
            std::lock_guard lock(book->mutex);
            // Checked under the lock, which is then released for the network lookup; the symbol is
            // checked again below since another caller may subscribe it meanwhile.
            if (book->subscribed(symbol)) continue;
        }
        auto answers = client->request_contract_details(symbol);
        if (!answers) return tl::unexpected(answers.error());
        std::optional<tws::Contract> contract;
        for (;;) {
            auto message = answers->recv_timeout(client->request_timeout());
            if (!message) {
                if (message.error() == RecvError::TimedOut) {
                    return tl::unexpected(BrokerError::io(
                        fmt::format("timed out waiting for TWS to find {}", symbol)));
                }
                break;
            }
            if (const auto* details = std::get_if<tws::ContractDetails>(&*message)) {
                // TWS may answer with several contracts; the first one is used.
                if (!contract) contract = details->contract;
                continue;
            }
            if (const auto* error = std::get_if<tws::ErrorMessage>(&*message);
                error && tws::is_informational(error->code)) {
                continue;
            }
            // The end, "no security definition" (200), or another error.
            break;
        }
        // A missing contract or id 0 marks the symbol unknown; the others still get subscribed
        // before the error is returned.
        if (!contract || contract->con_id == 0) {
            unknown.push_back(symbol);
            continue;
        }
        // By contract id; the exchange is required all the same.
        tws::Contract by_id;
        by_id.con_id = contract->con_id;
        by_id.exchange = "SMART";
        found.emplace_back(symbol, std::move(by_id));
    }

    std::lock_guard lock(book->mutex);
    // The reader thread starts only when no stream runs and some symbol was found.
    if (!found.empty() && !book->running) {
        auto stream = client->market_data();
        if (!stream) return tl::unexpected(stream.error());
        if (auto sent = client->request_market_data_type(book->requested_type); !sent) {
            return tl::unexpected(sent.error());
        }
        // std::function needs a copyable callable, so the stream travels in a shared pointer and
        // is moved out once inside the thread.
        auto held = std::make_shared<tws::Subscription>(std::move(*stream));
        if (!spawn([book, client, held] { run_quote_stream(book, client, std::move(*held)); })) {
            return tl::unexpected(BrokerError::config("IBKR client disconnected"));
        }
        book->running = true;
    }
    for (auto& [symbol, contract] : found) {
        if (book->subscribed(symbol)) continue;
        PriceUpdate quote;
        quote.symbol = symbol;
        if (auto started = start_request(*book, *client, {std::move(contract), std::move(quote)});
            !started) {
            return tl::unexpected(started.error());
        }
    }
    if (!unknown.empty()) {
        std::string list;
        // Joins names with commas: unknown AAA and BBB give "No contract found for AAA, BBB".
        for (const auto& s : unknown) list += (list.empty() ? "" : ", ") + s;
        return tl::unexpected(BrokerError::config(fmt::format("No contract found for {}", list)));
    }
    return ok();
}

}  // namespace tessaline
