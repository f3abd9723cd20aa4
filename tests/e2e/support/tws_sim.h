// tessaline-tws-sim in the background for the tests: a scenario, what it received, and the
// commands it takes on standard input ("drop", "restart", "notice 1101").
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {

class TwsSim {
  public:
    // `scenario`: a file of sim/scenarios, or a path.
    TwsSim(const std::string& scenario, const TempDir& dir);
    std::string address() const;
    // Everything received so far, one JSON object per line.
    std::string recorded() const;
    // The client ids of every START_API received so far.
    std::vector<std::string> client_ids() const;
    // How many messages with this outgoing message id arrived so far.
    std::size_t count_received(int msg_id) const;
    // The fields of each message with this outgoing message id so far, in order.
    std::vector<std::vector<std::string>> received_fields(int msg_id) const;
    // Sends one command line and waits up to 20 s for the simulator to say it was done
    // (its answer line begins with `answer`); false when it did not.
    bool command(const std::string& line, const std::string& answer);

  private:
    std::filesystem::path record_;
    std::filesystem::path out_;
    int port_ = 0;
    std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace tessaline::e2e::support
