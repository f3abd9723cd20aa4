#include "cli/main_flow.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "core/config/config.h"
#include "core/dxtrade/connect.h"
#include "core/ibkr/connect.h"
#include "core/log/log.h"

namespace tessaline {
namespace {

// One handler per Commands alternative; std::visit in run_command makes a missing or
// mismatched one a compile error.
int run(ConnectResult& c, const command::Status&) { return run_status(c); }
int run(ConnectResult& c, const command::Positions&) { return run_positions(c); }
int run(ConnectResult& c, const command::Orders&) { return run_orders(c); }
int run(ConnectResult& c, const command::Accounts&) { return run_accounts(c); }
int run(ConnectResult& c, const command::ProbeHistory&) { return run_probe_history(c); }
int run(ConnectResult& c, const command::OrderHistory& args) { return run_order_history(c, args); }
int run(ConnectResult& c, const command::Lookup& args) { return run_lookup(c, args.symbols); }
int run(ConnectResult& c, const command::Locate& args) { return run_locate(c, args.command); }

int run_command(ConnectResult& connection, const Commands& command) {
    return std::visit([&](const auto& alternative) { return run(connection, alternative); },
                      command);
}

struct BackEnd {
    BrokerType type;
    const char* option_value;
    Result<ConnectResult> (*connect)(const Config& config);
};

constexpr BackEnd k_back_ends[] = {
    {BrokerType::Dxtrade, "dxtrade", connect_dxtrade},
    {BrokerType::Ibkr, "ibkr", connect_ibkr},
};

const BackEnd* back_end_named(const std::string& option_value) {
    for (const BackEnd& back_end : k_back_ends) {
        if (option_value == back_end.option_value) return &back_end;
    }
    return nullptr;
}

const BackEnd& back_end_of(BrokerType type) {
    for (const BackEnd& back_end : k_back_ends) {
        if (back_end.type == type) return back_end;
    }
    return k_back_ends[0];
}

}  // namespace

int run_main_flow(int argc, const char* const* argv) {
    prepare_standard_streams();
    // Results are written once at the end (or when a large result fills the buffer), not line
    // by line, whether stdout is a terminal, a pipe or a file.
    static char stdout_buffer[1 << 16];
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    auto cli = parse_command_line(argc, argv);
    if (!cli) {
        print_text(cli.error().out);
        if (!cli.error().err.empty()) write_stderr(cli.error().err);
        return cli.error().status;
    }

    // The configuration error's display form names the file and what is wrong with it; the
    // loader keeps credential values out of it.
    auto config = load_config(cli->config);
    if (!config) {
        report_line(fmt::format("Error loading config: {}", config.error().display()));
        return 1;
    }

    const BackEnd* back_end = &back_end_of(config->broker.broker_type);
    if (cli->broker) {
        back_end = back_end_named(*cli->broker);
        if (back_end == nullptr) {
            report_line(
                fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)", *cli->broker));
            return 1;
        }
    }

    report_line(fmt::format("Connecting to {} ({})...", config->broker.base_url,
                            debug_name(back_end->type)));
    auto connection = back_end->connect(*config);
    if (!connection) {
        report_line(fmt::format("Connection failed: {}", connection.error().display()));
        return 1;
    }

    return run_command(*connection, cli->command);
}

void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // The back ends' background threads (push reader, pollers) are detached and may be inside
    // a network wait or touching their shared objects right now. A normal exit would run static
    // destructors (library globals such as TLS and curl state, loggers) underneath them; ending
    // the process without that cleanup is what lets those threads simply stop with it.
    std::_Exit(status);
}

}  // namespace tessaline
