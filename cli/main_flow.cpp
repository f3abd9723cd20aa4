#include "cli/main_flow.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/capture_command.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/doctor.h"
#include "cli/exit_status.h"
#include "cli/output.h"
#include "cli/quote_command.h"
#include "cli/tui_command.h"
#include "cli/watch_command.h"
#include "core/broker/audit_log.h"
#include "core/broker/audited_broker.h"
#include "core/config/config.h"
#include "core/dxtrade/connect.h"
#include "core/ibkr/connect.h"
#include "core/log/log.h"

namespace tessaline {
namespace {

// One handler per Commands alternative; std::visit in run_command makes a missing or
// mismatched one a compile error.
int run(ConnectResult& c, const command::Status&, ResultFormat f) { return run_status(c, f); }
int run(ConnectResult& c, const command::Positions&, ResultFormat f) { return run_positions(c, f); }
int run(ConnectResult& c, const command::Orders&, ResultFormat f) { return run_orders(c, f); }
int run(ConnectResult& c, const command::Accounts&, ResultFormat f) { return run_accounts(c, f); }
// The probe dumps what the server sends for a person to read; it has no JSON form.
int run(ConnectResult& c, const command::ProbeHistory&, ResultFormat) {
    return run_probe_history(c);
}
int run(ConnectResult& c, const command::OrderHistory& args, ResultFormat f) {
    return run_order_history(c, args, f);
}
int run(ConnectResult& c, const command::Lookup& args, ResultFormat f) {
    return run_lookup(c, args.symbols, f);
}
int run(ConnectResult& c, const command::Locate& args, ResultFormat f) {
    return run_locate(c, args.command, f);
}

// The terminal view takes no one-shot connection (see run_main_flow); it never gets here.
int run(ConnectResult&, const command::Tui&, ResultFormat) { return exit_status::k_other; }
// doctor runs before the configuration is loaded (see run_main_flow) and never gets here.
int run(ConnectResult&, const command::Doctor&, ResultFormat) { return exit_status::k_other; }
// capture connects itself, with its recorder installed first (see run_main_flow).
int run(ConnectResult&, const command::Capture&, ResultFormat) { return exit_status::k_other; }
// quote and watch connect themselves (see run_main_flow).
int run(ConnectResult&, const command::Quote&, ResultFormat) { return exit_status::k_other; }
int run(ConnectResult&, const command::Watch&, ResultFormat) { return exit_status::k_other; }

int run_command(ConnectResult& connection, const Commands& command, ResultFormat format) {
    return std::visit([&](const auto& alternative) { return run(connection, alternative, format); },
                      command);
}

// A command line that does not parse, under --json: the error object alone, its message the
// parser's first line without its "error: " prefix.
int report_usage_error(const ParseExit& exit) {
    std::string_view message = exit.err;
    message = message.substr(0, message.find('\n'));
    constexpr std::string_view prefix = "error: ";
    if (message.starts_with(prefix)) {
        message.remove_prefix(prefix.size());
    } else {
        // A command that needs a subcommand and got none shows its help as the error.
        message = "a subcommand is required but one was not provided";
    }
    write_stderr(error_object("UsageError", message, exit_status::k_usage));
    return exit_status::k_usage;
}

struct BackEnd {
    BrokerType type;
    const char* option_value;
    const char* display_name;
    Result<ConnectResult> (*connect)(const Config& config);
};

constexpr BackEnd k_back_ends[] = {
    {BrokerType::Dxtrade, "dxtrade", "DXtrade", connect_dxtrade},
    {BrokerType::Ibkr, "ibkr", "IBKR", connect_ibkr},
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

int report_unknown_broker(ResultFormat format, const std::string& name) {
    const std::string line =
        fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)", name);
    if (format == ResultFormat::Text) {
        report_line(line);
        return 1;
    }
    // A value of a command-line option: a usage error.
    write_stderr(error_object("UsageError", line, exit_status::k_usage));
    return exit_status::k_usage;
}

}  // namespace

int run_main_flow(int argc, const char* const* argv) {
    prepare_standard_streams();
    // Results are written once at the end (or when a large result fills the buffer), not line
    // by line, whether stdout is a terminal, a pipe or a file.
    static char stdout_buffer[1 << 16];
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    auto cli = parse_command_line(args);
    if (!cli) {
        if (cli.error().status == exit_status::k_usage && json_requested(args))
            return report_usage_error(cli.error());
        print_text(cli.error().out);
        if (!cli.error().err.empty()) write_stderr(cli.error().err);
        return cli.error().status;
    }
    const ResultFormat format = cli->json ? ResultFormat::Json : ResultFormat::Text;

    if (const auto* doctor = std::get_if<command::Doctor>(&cli->command)) {
        // It reads the configuration itself, without the credential move of a normal load
        // (unless --snapshot logs in, after the checks).
        std::optional<BrokerType> broker;
        if (cli->broker) {
            const BackEnd* back_end = back_end_named(*cli->broker);
            if (back_end == nullptr) return report_unknown_broker(format, *cli->broker);
            broker = back_end->type;
        }
        SnapshotConnect snapshot;
        if (doctor->snapshot) {
            snapshot = [broker](const Config& config) {
                return back_end_of(broker.value_or(config.broker.broker_type)).connect(config);
            };
        }
        return run_doctor(cli->config, broker, format, snapshot);
    }

    // The configuration error's display form names the file and what is wrong with it; the
    // loader keeps credential values out of it.
    auto config = load_config(cli->config);
    if (!config) {
        return report_failure(format,
                              fmt::format("Error loading config: {}", config.error().display()),
                              config.error());
    }

    const BackEnd* back_end = &back_end_of(config->broker.broker_type);
    if (cli->broker) {
        back_end = back_end_named(*cli->broker);
        if (back_end == nullptr) {
            return report_unknown_broker(format, *cli->broker);
        }
    }

    // The order audit log lives beside the configuration file.
    std::string config_path;
    if (cli->config) {
        config_path = *cli->config;
    } else if (auto found = default_config_path()) {
        config_path = *found;
    }
    if (const auto* tui = std::get_if<command::Tui>(&cli->command)) {
        return run_tui(TuiStart{&*config, config_path, back_end->display_name, back_end->connect,
                                tui->symbol});
    }

    const std::string connecting = fmt::format("Connecting to {} ({})...", config->broker.base_url,
                                               debug_name(back_end->type));
    if (const auto* capture = std::get_if<command::Capture>(&cli->command)) {
        return run_capture(
            CaptureStart{&*config, back_end->option_value, back_end->connect, connecting, *capture},
            format);
    }
    report_line(connecting);
    if (const auto* quote = std::get_if<command::Quote>(&cli->command))
        return run_quote(*config, back_end->connect, *quote, format);
    if (const auto* watch = std::get_if<command::Watch>(&cli->command))
        return run_watch(*config, back_end->connect, *watch, format);
    auto connection = back_end->connect(*config);
    if (!connection) {
        return report_failure(format,
                              fmt::format("Connection failed: {}", connection.error().display()),
                              connection.error());
    }

    // Every account action of a command (the locate requests and answers) goes through the
    // audit log like the view's orders; the reads pass through unchanged.
    connection->broker =
        std::make_shared<AuditedBroker>(connection->broker, audit_log_path(config_path),
                                        connection->state.current_account_id().value_or(""));
    return run_command(*connection, cli->command, format);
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
