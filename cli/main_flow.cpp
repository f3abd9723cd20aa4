#include "cli/main_flow.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/back_ends.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/exit_status.h"
#include "cli/output.h"
#include "core/broker/audit_log.h"
#include "core/broker/audited_broker.h"
#include "core/config/config.h"
#include "core/log/log.h"

namespace tessaline {
namespace {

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
    const CommandRow* row = row_running(cli->command);
    if (row == nullptr) return exit_status::k_other;
    CommandContext context{.cli = *cli, .format = format};

    // The -b value is checked once the configuration is loaded, except for a command that runs
    // before it.
    if (cli->broker) context.broker_option = back_end_named(*cli->broker);
    if (row->phase == CommandPhase::BeforeConfig) {
        if (cli->broker && context.broker_option == nullptr) {
            return report_unknown_broker(format, *cli->broker);
        }
        return row->run(context);
    }

    // The configuration error's display form names the file and what is wrong with it; the
    // loader keeps credential values out of it.
    auto config = load_config(cli->config);
    if (!config) {
        return report_failure(format,
                              fmt::format("Error loading config: {}", config.error().display()),
                              config.error());
    }
    if (cli->broker && context.broker_option == nullptr) {
        return report_unknown_broker(format, *cli->broker);
    }
    context.config = &*config;
    context.back_end = context.broker_option != nullptr ? context.broker_option
                                                        : &back_end_of(config->broker.broker_type);
    // The order audit log lives beside the configuration file.
    if (cli->config) {
        context.config_path = *cli->config;
    } else if (auto found = default_config_path()) {
        context.config_path = *found;
    }
    context.connecting_line = fmt::format("Connecting to {} ({})...", config->broker.base_url,
                                          debug_name(context.back_end->type));
    if (row->phase == CommandPhase::AfterConfig) return row->run(context);

    report_line(context.connecting_line);
    auto connection = context.back_end->connect(*config);
    if (!connection) {
        return report_failure(format,
                              fmt::format("Connection failed: {}", connection.error().display()),
                              connection.error());
    }
    // Every account action of a command (the locate requests and answers) goes through the
    // audit log like the view's orders; the reads pass through unchanged.
    connection->broker =
        std::make_shared<AuditedBroker>(connection->broker, audit_log_path(context.config_path),
                                        connection->state.current_account_id().value_or(""));
    context.connection = &*connection;
    return row->run(context);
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
