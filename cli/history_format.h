// The order-history listing: the display order and the three output formats. Output goes to a
// sink in large chunks so a long history streams out without one write per line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/records.h"

namespace tessaline {

enum class HistoryFormat { Table, Csv, Json };

// Exactly "json" or "csv" choose those formats; any other text gives the table.
HistoryFormat history_format(std::string_view name);

using TextSink = std::function<void(std::string_view)>;

// A listing built while the orders arrive: each order is written in the chosen format at once
// and only its text and sort key are kept, so the records can be released batch by batch and a
// long history never holds all its decoded orders at the same time.
class HistoryListing {
  public:
    explicit HistoryListing(HistoryFormat format);
    ~HistoryListing();
    HistoryListing(HistoryListing&&) noexcept;
    HistoryListing& operator=(HistoryListing&&) noexcept;

    void add(const Order& order);
    void add(const std::vector<Order>& orders);
    std::size_t size() const;

    // Writes the header (table, CSV) and one entry per order, every line ending in a line
    // break. The orders come sorted stable and ascending by transactionTime, else issueTime,
    // else the empty text, compared byte by byte.
    void write(const TextSink& sink);

  private:
    struct Entries;
    std::unique_ptr<Entries> entries_;
};

// One CSV field: quoted (inner quotes doubled) when it holds a comma, a quote, CR or LF.
void append_csv_field(std::string& out, std::string_view text);

// An order as two-space indented JSON (no trailing line break).
std::string order_pretty_json(const Order& order);

}  // namespace tessaline
