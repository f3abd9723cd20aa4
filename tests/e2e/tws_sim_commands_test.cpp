// tessaline-tws-sim takes commands on standard input while it runs: each line is answered on
// standard output once done, and a drop closes the sockets it holds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/ibkr/wire.h"
#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to 20 s for `path` to hold a line equal to `line`.
bool wait_for_line(const fs::path& path, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (count_line(read_text(path), line) > 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(TwsSimCommands, LinesOnStandardInputAreAnsweredAndADropClosesTheSockets) {
    TempDir dir;
    const fs::path port_file = dir.path() / "tws.port";
    const fs::path out = dir.path() / "tws.out";
    BackgroundProcess sim(
        {(binary_dir() / "sim" / "tessaline-tws-sim").string(), "--scenario",
         scenario_path("tws-default.json").string(), "--port-file", port_file.string()},
        out.string(), (dir.path() / "tws.err").string(), {.stdin_pipe = true});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(port_file));

    // A connection past the version exchange (its answer shows the server holds it).
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(read_text(port_file))));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string greeting = tws::handshake_prefix();
    ASSERT_EQ(::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(greeting.size()));
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 20000), 1);
    char buffer[256];
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);

    ASSERT_TRUE(sim.write_stdin("notice 1100\ndrop\n"));
    EXPECT_TRUE(wait_for_line(out, "notice 1100 sent 0")) << read_text(out);
    EXPECT_TRUE(wait_for_line(out, "dropped 1")) << read_text(out);
    // Whatever of the version answer is left, then the end.
    ssize_t n = 1;
    while (n > 0 && ::poll(&pfd, 1, 20000) == 1) n = ::recv(fd, buffer, sizeof buffer, 0);
    EXPECT_EQ(n, 0) << "the socket was closed";
    ::close(fd);
}

}  // namespace
}  // namespace tessaline::e2e::support
