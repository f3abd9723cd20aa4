// tessaline-sim: a DXtrade web platform stand-in for tests and the demo.
//
//   tessaline-sim --scenario sim/scenarios/demo.json [--port 0] [--port-file F]
//                 [--record F.jsonl] [--cert server.pem --key server.key]
//   tessaline-sim --replay capture.jsonl [...]
//
// --replay serves a capture of `tessaline-cli capture` back instead of a scenario (any login
// is taken; see replay.h).
//
// Prints "listening 127.0.0.1:PORT" as its first line once it accepts connections, and runs
// until SIGINT or SIGTERM.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/dxtrade/recorder.h"
#include "sim/dxtrade/replay.h"
#include "sim/dxtrade/scenario.h"
#include "sim/dxtrade/server.h"
#include "sim/dxtrade/simulator.h"

namespace {

namespace asio = boost::asio;

// Writes the port to `path` through a temporary file, so a reader never sees a partial number.
bool write_port_file(const std::string& path, unsigned short port) {
    // The temporary file sits beside the target, so the rename stays within one directory. A
    // reader polling the port file sees either no file or the whole number with its newline.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        // The stream is checked inside the block while it is still open. A failed open or write
        // returns false without renaming.
        if (!out) return false;
    }
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, so the result is
    // just whether the rename happened.
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"DXtrade platform simulator"};
    std::string scenario_path;
    unsigned short port = 0;
    std::string port_file;
    std::string record_path;
    std::string cert_path;
    std::string key_path;
    std::string replay_path;
    // The option is kept as a pointer so --replay can be declared as excluding it, and CLI11 then
    // rejects a command line that gives both.
    auto* scenario_option = app.add_option("--scenario", scenario_path, "scenario JSON file");
    app.add_option("--replay", replay_path, "serve this capture back instead of a scenario")
        ->excludes(scenario_option);
    // Zero lets the system pick a free port. The port actually bound is read back from the
    // acceptor after bind, and that value is printed and written to --port-file.
    app.add_option("--port", port, "port on 127.0.0.1 (0: any free port)");
    app.add_option("--port-file", port_file, "write the chosen port into this file");
    app.add_option("--record", record_path, "append everything received to this JSON-lines file");
    app.add_option("--cert", cert_path, "TLS certificate chain (PEM); serves HTTPS when given");
    app.add_option("--key", key_path, "TLS private key (PEM)");
    CLI11_PARSE(app, argc, argv);
    // Usage errors exit with 2, while file and startup failures below exit with 1.
    if (cert_path.empty() != key_path.empty()) {
        fmt::print(stderr, "tessaline-sim: --cert and --key go together\n");
        return 2;
    }

    // This fails when both are empty or both are given. The excludes rule already rejects both
    // given during parsing, so in practice this catches neither being given.
    if (scenario_path.empty() == replay_path.empty()) {
        fmt::print(stderr, "tessaline-sim: give --scenario or --replay\n");
        return 2;
    }

    std::string error;
    std::optional<tessaline::sim::Scenario> scenario;
    std::optional<tessaline::sim::Replay> replay;
    // In replay mode the scenario is a default one, emplaced only when the capture loads. If load
    // fails, scenario stays empty and the check below prints the error that load filled in.
    if (replay_path.empty()) {
        scenario = tessaline::sim::load_scenario(scenario_path, error);
    } else if ((replay = tessaline::sim::Replay::load(replay_path, error))) {
        scenario.emplace();
    }
    if (!scenario) {
        fmt::print(stderr, "tessaline-sim: {}\n", error);
        return 1;
    }

    try {
        asio::io_context io;
        std::optional<asio::ssl::context> tls;
        if (!cert_path.empty()) {
            // Only TLS 1.2 or later is accepted, since SSLv2, SSLv3, TLS 1.0 and 1.1 are all
            // excluded. Exceptions from loading the certificate or key files land in the catch
            // below and exit with 1.
            tls.emplace(asio::ssl::context::tls_server);
            tls->set_options(asio::ssl::context::default_workarounds |
                             asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                             asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
            tls->use_certificate_chain_file(cert_path);
            tls->use_private_key_file(key_path, asio::ssl::context::pem);
        }
        tessaline::sim::Recorder recorder(record_path);
        // The recorder and the io_context are declared earlier in this scope, so they outlive sim.
        // tls.has_value() tells the simulator whether it serves HTTPS, and the routes use that to
        // add the Secure cookie attribute.
        tessaline::sim::Simulator sim(std::move(*scenario), recorder, io.get_executor(),
                                      tls.has_value());
        // The replay object lives in main's scope, so this raw pointer stays valid for the whole
        // of io.run().
        if (replay) sim.set_replay(&*replay);

        asio::ip::tcp::acceptor acceptor(io);
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        acceptor.open(endpoint.protocol());
        // reuse_address must be set before bind to take effect.
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        const unsigned short chosen = acceptor.local_endpoint().port();
        tessaline::sim::start_server(sim, acceptor, tls ? &*tls : nullptr);

        asio::signal_set signals(io, SIGINT, SIGTERM);
        // Stopping the io_context makes io.run() return, and main then falls through to exit 0.
        // The handler ignores its error code and signal number.
        signals.async_wait([&](boost::system::error_code, int) { io.stop(); });

        // The port file is written only after the acceptor is listening, so any reader that finds
        // the file can connect at once.
        if (!port_file.empty() && !write_port_file(port_file, chosen)) {
            fmt::print(stderr, "tessaline-sim: cannot write {}\n", port_file);
            return 1;
        }
        fmt::print("listening 127.0.0.1:{}\n", chosen);
        // stdout is flushed explicitly because it may be a pipe, which is fully buffered. Without
        // the flush, a parent waiting for this first line could block.
        std::fflush(stdout);
        io.run();
    } catch (const std::exception& e) {
        fmt::print(stderr, "tessaline-sim: {}\n", e.what());
        return 1;
    }
    return 0;
}
