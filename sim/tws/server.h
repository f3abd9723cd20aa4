// The TWS simulator: a TWS API server on 127.0.0.1 speaking the real wire protocol for one
// scenario. Each connection runs on its own thread; everything a client sends is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/broker/broker_error.h"
#include "sim/tws/scenario.h"

namespace tessaline::twssim {

// One message received from a client.
struct Received {
    int connection = 0;
    // The handshake's version range is recorded with msg_id -1.
    int msg_id = 0;
    std::vector<std::string> fields;
    std::string payload;  // raw bytes
};

class TwsSimulator {
  public:
    explicit TwsSimulator(Scenario scenario);
    ~TwsSimulator();
    TwsSimulator(const TwsSimulator&) = delete;
    TwsSimulator& operator=(const TwsSimulator&) = delete;

    // Also writes every received message as one JSON line to `path`.
    Result<void> record_to(const std::string& path);
    // Listens on 127.0.0.1 (port 0 = any free port) and returns the port.
    Result<std::uint16_t> start(std::uint16_t port = 0);
    void stop();

    std::string address() const;
    std::vector<Received> received() const;
    // Client ids of the connections that are open now.
    std::vector<std::int32_t> connected_client_ids() const;
    // Sends an order status for `order_id` to every ready connection (as on a fill).
    void broadcast_order_status(std::int32_t order_id, const StatusEntry& status);
    // Sends a payload ("a|b|" notation) to every ready connection (a notice about the link to
    // IB, say); returns how many got it.
    std::size_t broadcast(std::string_view pipes);

    // Faults, on command or on the scenario's schedule. drop() closes every client socket and
    // returns how many it closed; the dropped client ids stay in use for client_id_linger_ms.
    std::size_t drop();
    // A new TWS life: the next valid order id moves on, then as drop().
    std::size_t restart();
    // Sends the connectivity notice 1100 (lost), 1101 (restored, data lost) or 1102 (restored,
    // data kept) to every ready connection; returns how many got it (0 for another code).
    std::size_t notice(int code);
    // A TWS that hangs without closing: while frozen nothing is written to any connection (what
    // is sent meanwhile waits and goes out at the thaw, as a hung process's output would) and
    // nothing is read. Both return how many connections are open.
    std::size_t freeze();
    std::size_t thaw();
    // The order fills completely: its open order (state Filled) and status go to every ready
    // connection, and the account's stock position in the symbol moves by the quantity. Returns
    // how many got them, or nullopt for an order that is not working.
    std::optional<std::size_t> fill(std::int32_t order_id);
    // One command line: "drop", "restart", "notice CODE", "inject PAYLOAD", "freeze", "thaw" or
    // "fill ORDER_ID"; returns the line to answer.
    std::string control(std::string_view line);

    struct Connection;

  private:
    struct Handlers;
    friend struct Handlers;
    // What a connection does after one frame.
    enum class After { Continue, Close };

    void accept_loop();
    // Plays the scheduled drop or restart that is due.
    void run_schedule();
    void serve(std::shared_ptr<Connection> connection);
    // One frame from the client: the version range first, then START_API, then requests.
    After on_frame(Connection& c, const std::string& payload);
    // A request after START_API, through the handler table.
    void handle(Connection& c, const std::vector<std::string>& fields);
    void record(const Received& r);
    void send_open_order(Connection& c, const OpenOrderEntry& order);
    // A fill's change of the position (under mutex_).
    void move_position(const OpenOrderEntry& order);

    Scenario scenario_;
    std::atomic<bool> stopping_{false};
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::optional<std::ofstream> record_file_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> threads_;
    std::int32_t next_order_id_;
    // Orders placed in this run, by order id.
    std::map<std::int32_t, OpenOrderEntry> live_orders_;
    int connection_count_ = 0;
    // How many requests of each message id have been handled in this run.
    std::map<int, int> request_counts_;
    // Client ids that a drop has freed but TWS would still hold, until when.
    std::map<std::int32_t, std::chrono::steady_clock::time_point> lingering_ids_;
    // The scenario's schedule, set when the first client becomes ready.
    std::optional<std::chrono::steady_clock::time_point> next_drop_;
    std::optional<std::chrono::steady_clock::time_point> next_restart_;
    bool schedule_started_ = false;
    // Set by freeze(), cleared by thaw(); a connection accepted meanwhile starts frozen.
    bool frozen_ = false;
};

// Server-side encoders, exposed for the tests.
std::string encode_open_order(int sv, const OpenOrderEntry& order);
std::string encode_contract_data(int sv, std::int32_t req_id, const ContractEntry& contract);
// "a|b|" notation to payload bytes ('|' = NUL).
std::string from_pipes(std::string_view pipes);

}  // namespace tessaline::twssim
