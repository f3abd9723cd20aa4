// tessaline-tws-sim: a TWS API server on 127.0.0.1 for the end-to-end tests, the cross-checks
// and the demo.
//   tessaline-tws-sim [--port N] [--port-file FILE] [--scenario FILE] [--record FILE]
//                     [--server-version N]
// Once it accepts connections it prints "listening on 127.0.0.1:PORT" and writes the port to the
// port file (complete: it is renamed into place); runs until SIGINT/SIGTERM.
// Each line on standard input is a command ("drop", "restart", "notice 1101"), answered with
// one line on standard output once it is done.
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "sim/tws/server.h"

using namespace tessaline;

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string scenario_path;
    std::string record_path;
    std::string port_file;
    int server_version = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--port" && has_value) {
            port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (arg == "--scenario" && has_value) {
            scenario_path = argv[++i];
        } else if (arg == "--port-file" && has_value) {
            port_file = argv[++i];
        } else if (arg == "--record" && has_value) {
            record_path = argv[++i];
        } else if (arg == "--server-version" && has_value) {
            server_version = std::atoi(argv[++i]);
        } else {
            fmt::print(stderr,
                       "usage: tessaline-tws-sim [--port N] [--port-file FILE] [--scenario FILE] "
                       "[--record FILE] [--server-version N]\n");
            return 2;
        }
    }
    auto scenario = scenario_path.empty() ? Result<twssim::Scenario>(twssim::default_scenario())
                                          : twssim::load_scenario(scenario_path);
    if (!scenario) {
        fmt::print(stderr, "tessaline-tws-sim: {}\n", scenario.error().display());
        return 1;
    }
    if (server_version != 0) scenario->server_version = server_version;

    // Block the stop signals before any thread starts so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    twssim::TwsSimulator sim(std::move(*scenario));
    if (!record_path.empty()) {
        if (auto recorded = sim.record_to(record_path); !recorded) {
            fmt::print(stderr, "tessaline-tws-sim: {}\n", recorded.error().display());
            return 1;
        }
    }
    auto bound = sim.start(port);
    if (!bound) {
        fmt::print(stderr, "tessaline-tws-sim: {}\n", bound.error().display());
        return 1;
    }
    if (!port_file.empty()) {
        const std::string partial = port_file + ".partial";
        std::ofstream(partial) << *bound;
        std::rename(partial.c_str(), port_file.c_str());
    }
    fmt::print("listening on 127.0.0.1:{}\n", *bound);
    std::fflush(stdout);

    // Commands from standard input until it ends (at once for /dev/null) or the simulator stops.
    std::atomic<bool> stopping{false};
    std::thread commands([&] {
        std::string pending;
        char buffer[4096];
        while (!stopping) {
            pollfd pfd{0, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0) continue;
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                fmt::print("{}\n", sim.control(line));
                std::fflush(stdout);
            }
        }
    });
    int signal = 0;
    sigwait(&stop_signals, &signal);
    stopping = true;
    commands.join();
    sim.stop();
    return 0;
}
