/*
 * Runs tessaline-tws-sim in the background for a test and reads what it recorded. The constructor
 * starts it with a stdin pipe and waits for its port file. The query methods reread the record
 * file on every call, one JSON object per line, so each call sees everything received up to then.
 * command writes a line to the simulator's stdin and then watches its stdout file for the answer.
 */
#include "tests/e2e/support/tws_sim.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TwsSim::TwsSim(const std::string& scenario, const TempDir& dir)
    : record_(dir.path() / "tws-record.jsonl"), out_(dir.path() / "tws.out") {
    const fs::path scenario_file =
        fs::path(scenario).is_absolute() ? fs::path(scenario) : scenario_path(scenario);
    const fs::path port_file = dir.path() / "tws.port";
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{(binary_dir() / "sim" / "tessaline-tws-sim").string(),
                                 "--scenario", scenario_file.string(), "--port-file",
                                 port_file.string(), "--record", record_.string()},
        out_.string(), (dir.path() / "tws.err").string(), RunOptions{.stdin_pipe = true});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The file may exist before the port is in it, so an empty file also counts as not ready. The
    // loop polls every 20 ms and throws if the simulator ends or 60 s pass.
    while (!fs::exists(port_file) || read_all(port_file).empty()) {
        if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("tessaline-tws-sim did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(read_all(port_file));
}

std::string TwsSim::address() const { return fmt::format("127.0.0.1:{}", port_); }

std::string TwsSim::recorded() const { return read_all(record_); }

std::vector<std::string> TwsSim::client_ids() const {
    std::vector<std::string> ids;
    for (const auto& line : lines(recorded())) {
        // The third field is taken from each matching line: for a hypothetical fields
        // ["71","2","7",…] the id is "7".
        const auto at = line.find("\"msg_id\":71,\"fields\":[\"71\",\"2\",\"");
        if (at == std::string::npos) continue;
        const auto start = line.find("\"2\",\"", at) + 5;
        ids.push_back(line.substr(start, line.find('"', start) - start));
    }
    return ids;
}

std::size_t TwsSim::count_received(int msg_id) const {
    // The trailing comma keeps msg_id 7 from also counting lines with msg_id 71.
    const std::string key = fmt::format("\"msg_id\":{},", msg_id);
    std::size_t count = 0;
    for (const auto& line : lines(recorded())) {
        if (line.find(key) != std::string::npos) ++count;
    }
    return count;
}

std::vector<std::vector<std::string>> TwsSim::received_fields(int msg_id) const {
    std::vector<std::vector<std::string>> messages;
    simdjson::dom::parser parser;
    for (const auto& line : lines(recorded())) {
        simdjson::dom::element record;
        std::int64_t id = 0;
        simdjson::dom::array fields;
        // Lines that don't parse, carry another msg_id or have no fields array are skipped; a
        // non-string field becomes "".
        if (parser.parse(line).get(record) != simdjson::SUCCESS ||
            record["msg_id"].get_int64().get(id) != simdjson::SUCCESS || id != msg_id ||
            record["fields"].get_array().get(fields) != simdjson::SUCCESS) {
            continue;
        }
        std::vector<std::string> texts;
        for (const auto field : fields) {
            std::string_view text;
            texts.emplace_back(field.get_string().get(text) == simdjson::SUCCESS ? text : "");
        }
        messages.push_back(std::move(texts));
    }
    return messages;
}

bool TwsSim::command(const std::string& line, const std::string& answer) {
    // Lines already in the output are counted first, so an earlier answer cannot satisfy this
    // command.
    const auto before = lines(read_all(out_)).size();
    if (!process_->write_stdin(line + "\n")) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto now = lines(read_all(out_));
        // Only lines after `before` that begin with `answer` count; the output is polled every 20
        // ms for up to 20 s.
        for (std::size_t i = before; i < now.size(); ++i) {
            if (now[i].rfind(answer, 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace tessaline::e2e::support
