// Turning one PushEvent into the StreamUpdate values it stands for.
#include <type_traits>
#include <utility>

#include "core/dxtrade/push_decode.h"
#include "core/dxtrade/push_envelope.h"

namespace tessaline {
namespace {

// Hands each update to `out.emplace_back` in order; `out` is a vector or anything with the
// same members (see apply_push_event, which applies them as they come).
template <typename Out>
struct ToUpdates {
    Out& out;

    void operator()(push::Accounts& e) {
        update::Accounts accounts;
        accounts.accounts.reserve(e.available.size());
        for (DxTradeAccount& account : e.available)
            accounts.accounts.push_back(to_account_info(std::move(account)));
        if (e.current) accounts.current = to_account_info(std::move(*e.current));
        out.emplace_back(std::move(accounts));
    }
    // Messages that already carry their update.
    template <typename Update>
    requires std::is_constructible_v<StreamUpdate, Update&&>
    void operator()(Update& e) { out.emplace_back(std::move(e)); }
    void prices(std::vector<PriceUpdate>& prices) {
        out.reserve(prices.size());
        for (PriceUpdate& price : prices) out.emplace_back(update::Price{std::move(price)});
    }
    void operator()(push::Quotes& e) { prices(e.prices); }
    void operator()(push::Trades& e) { prices(e.prices); }
    void operator()(push::Summaries& e) { prices(e.prices); }
    void operator()(push::ShortLocateUpdate& e) {
        out.emplace_back(update::ShortLocate{std::move(e.request)});
    }
    void operator()(push::ShortLocateOrders& e) {
        out.reserve(e.requests.size());
        for (ShortLocateRequest& request : e.requests)
            out.emplace_back(update::ShortLocate{std::move(request)});
    }
    void operator()(push::Ladder& e) {
        // Only order books; the other book kinds are dropped.
        for (LadderBookWire& book : e.books) {
            if (book.orderBookSymbol.modelFilter != "ORDER") continue;
            DepthBook depth;
            depth.symbol = std::move(book.orderBookSymbol.symbol);
            depth.bids = levels(book.bids);
            depth.asks = levels(book.asks);
            out.emplace_back(update::Depth{std::move(depth)});
        }
    }
    static std::vector<DepthLevel> levels(std::vector<LadderLevelWire>& wire) {
        std::vector<DepthLevel> result;
        result.reserve(wire.size());
        for (LadderLevelWire& level : wire) {
            DepthLevel& depth = result.emplace_back();
            depth.price = level.price;
            depth.size = level.size;
            depth.market_makers.reserve(level.marketMakerTOs.size());
            for (LadderExchangeWire& maker : level.marketMakerTOs)
                depth.market_makers.push_back(
                    MarketMakerEntry{std::move(maker.exchangeCode), maker.size});
        }
        return result;
    }
    void operator()(push::TimeAndSales& e) {
        for (TimeAndSaleSymbolWire& entry : e.entries) {
            for (TimeAndSaleEntryWire& print : entry.list) {
                TimeAndSale sale;
                sale.symbol = entry.symbol;
                sale.exchange = std::move(print.exchangeCode).value_or(std::string());
                sale.time = print.time;
                sale.price = print.price;
                sale.size = print.size;
                out.emplace_back(update::TimeAndSales{std::move(sale)});
            }
        }
    }
    void operator()(push::OrderRejections& e) {
        out.reserve(e.rejections.size());
        for (OrderRejection& rejection : e.rejections)
            out.emplace_back(update::OrderRejected{std::move(rejection)});
        if (!e.unreadable.empty())
            out.emplace_back(update::Unreadable{"MESSAGE", AccountDataKind::Rejections,
                                                std::move(e.unreadable)});
    }
    // A type that is not read yields nothing; a known type that did not decode yields the
    // failure, so that what is shown can say it may be incomplete.
    void operator()(push::Unhandled& e) {
        if (e.failure.empty()) return;
        out.emplace_back(
            update::Unreadable{e.type, account_data_kind(e.type), std::move(e.failure)});
    }
};

}  // namespace

std::vector<StreamUpdate> to_updates(PushEvent event) {
    std::vector<StreamUpdate> updates;
    std::visit(ToUpdates<std::vector<StreamUpdate>>{updates}, event);
    return updates;
}

namespace {

struct ApplyEach {
    AccountState& state;
    void reserve(std::size_t) {}
    template <typename Update>
    void emplace_back(Update&& update) {
        state.apply(StreamUpdate(std::forward<Update>(update)));
    }
};

}  // namespace

// The updates of to_updates, applied one by one as they are made.
void apply_push_event(AccountState& state, PushEvent event) {
    ApplyEach apply{state};
    std::visit(ToUpdates<ApplyEach>{apply}, event);
}

}  // namespace tessaline
