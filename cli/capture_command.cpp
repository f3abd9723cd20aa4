#include "cli/capture_command.h"

#include <fmt/format.h>

#include <chrono>

#include "cli/commands.h"
#include "cli/output.h"
#include "core/capture/capture_writer.h"
#include "core/config/config_file.h"
#include "core/model/json_writer.h"

namespace tessaline {
namespace {

// Reads the stream until `seconds` have passed or it ends; the updates themselves are in the
// capture already (as the frames and messages they came from).
void keep_stream_open(UpdateReceiver& receiver, std::chrono::seconds seconds) {
    const auto deadline = std::chrono::steady_clock::now() + seconds;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        const auto update = receiver.recv_timeout(deadline - now);
        if (!update && update.error() == RecvError::Disconnected) return;
    }
}

std::string result_document(const std::string& path, std::size_t records, std::int64_t seconds) {
    std::string out;
    JsonWriter json(out, JsonWriter::Style::Pretty);
    json.begin_object();
    json.key("file");
    json.string(path);
    json.key("records");
    json.integer(static_cast<std::int64_t>(records));
    json.key("seconds");
    json.integer(seconds);
    json.end_object();
    return out;
}

}  // namespace

int run_capture(const CaptureStart& start, ResultFormat format) {
    const Config& config = *start.config;
    const std::string& path = start.args.out;
    // Created (owner-only) before anything is recorded, so a name that is taken fails at once.
    auto file = create_private_file(path_from_utf8(path));
    if (!file) {
        return report_failure(
            format, fmt::format("Cannot write the capture to {}: {}", path, file.error()));
    }

    // Never freed: the back end's detached threads may report to it until the process ends.
    auto* writer = new capture::CaptureWriter(
        {start.back_end, static_cast<int>(start.args.seconds), config.account.id});
    if (config.account.id) writer->learn(capture::SecretKind::Account, *config.account.id);
    if (config.broker.runtime_username)
        writer->learn(capture::SecretKind::User, *config.broker.runtime_username);
    if (config.broker.runtime_password)
        writer->learn(capture::SecretKind::Password, *config.broker.runtime_password);
    capture::install_recorder(writer);

    report_line(start.connecting_line);
    int status = exit_status::k_success;
    auto connection = start.connect(config);
    if (!connection) {
        // What was seen up to the failure is written all the same: it shows why.
        status = report_failure(format,
                                fmt::format("Connection failed: {}", connection.error().display()),
                                connection.error());
    } else {
        auto receiver = open_event_stream(*connection, format);
        if (!receiver) {
            status = receiver.error();
        } else {
            report_line(fmt::format("Capturing for {} s...", start.args.seconds));
            keep_stream_open(*receiver, std::chrono::seconds(start.args.seconds));
        }
    }

    const capture::CaptureWriter::Text text = writer->finish();
    if (auto written = (*file)->write_and_close(text.lines); !written) {
        return report_failure(
            format, fmt::format("Cannot write the capture to {}: {}", path, written.error()));
    }
    report_line(fmt::format("Capture written to {}: {} records", path, text.records));
    if (status == exit_status::k_success && format == ResultFormat::Json)
        print_json_document(result_document(path, text.records, start.args.seconds));
    return status;
}

}  // namespace tessaline
