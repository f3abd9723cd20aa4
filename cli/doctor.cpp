// The doctor's checks. Each network step has its own 10 s bound; nothing is logged in, sent to
// an account or written to the configuration file (it is read and parsed, never loaded through
// the credential migration). Only --snapshot logs in: after the checks passed, it loads the
// configuration as every command does, connects, and counts the messages of the snapshot.
#include "cli/doctor.h"

#include <date/date.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/ny_calendar.h"
#include "cli/output.h"
#include "core/config/config.h"
#include "core/config/config_file.h"
#include "core/config/credential_store.h"
#include "core/config/secure_wipe.h"
#include "core/dxtrade/http_client.h"
#include "core/dxtrade/http_date.h"
#include "core/dxtrade/server_address.h"
#include "core/dxtrade/tls_trust.h"
#include "core/ibkr/client.h"
#include "core/model/json_writer.h"
#include "core/net/name_lookup.h"
#include "core/text/utf8.h"

namespace tessaline {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Each network step gets its own fresh 10 s deadline: the name lookup, the TCP connect (shared by
// every address tried), the TLS handshake, and both durations given to the HTTP client of the
// clock check.
constexpr auto k_step_timeout = std::chrono::seconds(10);
// A certificate with fewer than 14 whole days left is a warning: 13 days gives Warn, 14 gives Ok.
constexpr int k_certificate_warn_days = 14;
// Both clock limits are strict: a skew of exactly 5 s is Ok, and one of exactly 60 s is only a
// warning.
constexpr double k_clock_warn_seconds = 5;
constexpr double k_clock_fail_seconds = 60;

// Only Fail counts against the exit status; Warn and Skip are shown but still let the report end
// with success.
enum class Status { Ok, Warn, Fail, Skip };

// One report line, kept in the order the checks were added.
struct Check {
    std::string name;
    Status status;
    std::string detail;
    std::string hint;
    // The --json exit status when this check fails.
    int fail_exit = exit_status::k_other;
};

// The return after the switch covers a value outside the four enumerators.
std::string_view text_label(Status status) {
    switch (status) {
        case Status::Ok:
            return "OK";
        case Status::Warn:
            return "WARN";
        case Status::Fail:
            return "FAIL";
        case Status::Skip:
            return "SKIP";
    }
    return "FAIL";
}

// Lower-case labels for the --json "status" field; an unknown value maps to "fail", as in
// text_label.
std::string_view json_label(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::Warn:
            return "warn";
        case Status::Fail:
            return "fail";
        case Status::Skip:
            return "skip";
    }
    return "fail";
}

// Host and port of a "host:port" or "[v6]:port" text (the port may be left out for a URL's
// authority); the host without brackets.
struct Endpoint {
    std::string host;
    unsigned short port = 0;
};

// Examples: "[::1]:4002" gives host "::1" and port 4002, and "[::1]" with fallback 443 gives port
// 443. "host" with no fallback, "host:", "host:0", "host:70000" and "[::1]x" are all rejected.
// Without brackets the last colon splits.
std::optional<Endpoint> split_host_port(std::string_view text,
                                        std::optional<unsigned short> fallback) {
    std::string_view host;
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.rfind(':');
        host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    // An empty host, as in ":80" or "[]:80", is never accepted.
    if (host.empty()) return std::nullopt;
    // The port starts as the fallback, or 0 when there is none; a text without a port is only
    // accepted when a fallback exists.
    Endpoint endpoint{std::string(host), fallback.value_or(0)};
    if (rest.empty()) {
        if (!fallback) return std::nullopt;
        return endpoint;
    }
    // What follows the host must be a colon and at least one digit.
    if (rest.front() != ':' || rest.size() < 2) return std::nullopt;
    unsigned value = 0;
    for (const char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so the value is rejected as soon as it passes 65535 and
        // cannot wrap around.
        if (value > 65535) return std::nullopt;
    }
    // Port 0 is refused, so "host:0" and "host:000" both fail.
    if (value == 0) return std::nullopt;
    endpoint.port = static_cast<unsigned short>(value);
    return endpoint;
}

// The endpoint of an http(s) URL's authority.
std::optional<Endpoint> url_endpoint(std::string_view url, bool tls) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return split_host_port(authority, tls ? 443 : 80);
}

std::string endpoint_text(const std::string& address, unsigned short port) {
    if (address.find(':') != std::string::npos) return fmt::format("[{}]:{}", address, port);
    return fmt::format("{}:{}", address, port);
}

// Runs `io` until `done` is set or the deadline passes; on time-out `cancel` ends the
// operation (its handler still runs) and false is returned.
template <typename Cancel>
bool run_until(asio::io_context& io, const bool& done, Clock::time_point deadline, Cancel cancel) {
    // The context may be stopped from an earlier call, and it must be restarted before
    // run_one_until will run handlers again.
    io.restart();
    while (!done && Clock::now() < deadline) io.run_one_until(deadline);
    // The loop ends when the handler has set `done`, or when the deadline passes with `done` still
    // false.
    if (done) return true;
    // After a time-out, cancel closes the socket, which makes the pending operation complete with
    // an error.
    cancel();
    io.restart();
    // Running the cancelled handler to its end here means it has written to the caller's locals,
    // captured by reference, before they go out of scope.
    io.run();
    return false;
}

// Collects the checks in the order run_doctor calls them. configuration must come first: it sets
// path_, which the credentials messages name. snapshot looks back over earlier failures, so it
// must come last before report.
class Doctor {
  public:
    // fail_exit only matters for a Fail row; it is the --json exit status when this is the first
    // failure.
    void add(std::string name, Status status, std::string detail, std::string hint = {},
             int fail_exit = exit_status::k_other) {
        checks_.push_back({std::move(name), status, std::move(detail), std::move(hint), fail_exit});
    }
    // A skipped check has no hint and never affects the exit status.
    void skip(std::string name, std::string why) {
        add(std::move(name), Status::Skip, std::move(why));
    }

    // The configuration file, read and parsed as it is: the plain-text credential move of a
    // normal start is left to the next command.
    std::optional<Config> configuration(const std::optional<std::string>& path_option) {
        // The path is taken from --config first, then from the default location; when neither
        // gives one the check fails with the configuration exit status.
        std::string path;
        if (path_option) {
            path = *path_option;
        } else if (auto fallback = default_config_path()) {
            path = std::move(*fallback);
        } else {
            add("configuration", Status::Fail, fallback.error().text(),
                "give the file with --config", exit_status::k_configuration);
            return std::nullopt;
        }
        const std::filesystem::path file = path_from_utf8(path);
        std::error_code ec;
        // status() is given an error code, so an unreadable parent directory reports "not found"
        // instead of throwing.
        if (!std::filesystem::exists(std::filesystem::status(file, ec))) {
            add("configuration", Status::Fail, fmt::format("{} not found", path),
                fmt::format("copy config.example.toml to {} and fill it in", path),
                exit_status::k_configuration);
            return std::nullopt;
        }
        auto text = read_file_text(file);
        if (!text) {
            add("configuration", Status::Fail,
                fmt::format("cannot read {}: {}", path, text.error()),
                "check the file's permissions", exit_status::k_configuration);
            return std::nullopt;
        }
        // The text is wiped on this failure and after parsing, because it may hold the user name
        // and password in plain text.
        if (!valid_utf8(*text)) {
            secure_wipe(*text);
            add("configuration", Status::Fail, fmt::format("{} is not valid UTF-8", path),
                "save the file as UTF-8", exit_status::k_configuration);
            return std::nullopt;
        }
        auto parsed = parse_config(*text);
        secure_wipe(*text);
        if (!parsed) {
            add("configuration", Status::Fail, fmt::format("{}: {}", path, parsed.error()),
                "fix the file (config.example.toml shows every key)", exit_status::k_configuration);
            return std::nullopt;
        }
        // path_ is set only on success; the credentials hints use it afterwards.
        path_ = path;
        add("configuration", Status::Ok, path);
        return std::move(*parsed);
    }

    // Whether the user name and password are in the credential store; their values are read
    // only to see that they are there, and wiped at once.
    void credentials(Config& config) {
        // Read before the wipe below. Both fields must be present and non-empty to count as held
        // in the file.
        const bool in_file = config.broker.username && config.broker.password &&
                             !config.broker.username->empty() && !config.broker.password->empty();
        // Only the presence of the file's credentials is needed past this point, so their values
        // are cleared at once.
        secure_wipe(config.broker.username);
        secure_wipe(config.broker.password);
        const std::string put_in_file = fmt::format(
            "put username and password under [broker] in {}; the next command moves them "
            "into the credential store",
            path_);

        CredentialStore& store = default_credential_store();
        std::optional<CredentialStoreError> missing;
        // Stops at the first missing entry. Example: the user name is found and wiped, and the
        // password is NotFound; missing is set, and the result is Warn when the file holds both,
        // otherwise Fail. Any store error other than NotFound fails the check at once.
        for (const char* entry : {k_username_entry, k_password_entry}) {
            auto value = store.read(entry);
            if (value) {
                secure_wipe(*value);
                continue;
            }
            if (value.error().kind != CredentialStoreError::Kind::NotFound) {
                add("credentials", Status::Fail,
                    fmt::format("the credential store is not available: {}", value.error().text),
                    "run in a desktop session with a Secret Service (such as GNOME Keyring) "
                    "unlocked",
                    exit_status::k_credentials);
                return;
            }
            missing = value.error();
            break;
        }
        // Both entries found gives Ok, whatever the file holds.
        if (!missing) {
            add("credentials", Status::Ok,
                fmt::format("user name and password stored (service \"{}\")",
                            k_credential_service));
        } else if (in_file) {
            add("credentials", Status::Warn,
                fmt::format("in plain text in {}, none in the credential store yet", path_),
                "the next command moves them into the credential store");
        } else {
            add("credentials", Status::Fail,
                fmt::format("none stored in the credential store (service \"{}\")",
                            k_credential_service),
                put_in_file, exit_status::k_credentials);
        }
    }

    // Name lookup and TCP connect; on success `socket` is connected.
    bool reach(const Endpoint& endpoint, tcp::socket& socket, asio::io_context& io,
               std::string_view what) {
        // The lookup has its own deadline; the connects below share a second one.
        const auto lookup_deadline = Clock::now() + k_step_timeout;
        const auto addresses = net::lookup_addresses(endpoint.host, lookup_deadline);
        // A failed lookup and an empty address list both fail dns, and tcp is recorded as skipped.
        if (!addresses || addresses->empty()) {
            add("dns", Status::Fail,
                addresses ? fmt::format("{} has no address", endpoint.host) : addresses.error(),
                fmt::format("check the host name in {} and this computer's name servers", what),
                exit_status::k_connection);
            skip("tcp", "no address to connect to");
            return false;
        }
        std::string listed;
        for (const auto& address : *addresses) {
            if (!listed.empty()) listed += ", ";
            listed += address;
        }
        add("dns", Status::Ok,
            listed == endpoint.host ? fmt::format("{} is an address", endpoint.host)
                                    : fmt::format("{} is {}", endpoint.host, listed));

        // One deadline for all attempts: 10 s in total across every address, not 10 s for each.
        const auto deadline = Clock::now() + k_step_timeout;
        std::string last_error = "no usable address";
        // Addresses are tried in lookup order until one connects; text that does not parse as an
        // address is noted and passed over.
        for (const auto& address : *addresses) {
            boost::system::error_code ec;
            const auto ip = asio::ip::make_address(address, ec);
            if (ec) {
                last_error = fmt::format("{}: {}", address, ec.message());
                continue;
            }
            const std::string where = endpoint_text(address, endpoint.port);
            // Closing first resets the socket after a failed attempt on an earlier address.
            socket.close(ec);
            bool done = false;
            boost::system::error_code result;
            socket.async_connect(tcp::endpoint(ip, endpoint.port),
                                 [&](boost::system::error_code e) {
                                     result = e;
                                     done = true;
                                 });
            // On a time-out the remaining addresses are not tried, since the shared deadline has
            // already passed.
            if (!run_until(io, done, deadline, [&] { socket.close(ec); })) {
                last_error =
                    fmt::format("{}: no answer within {} s", where, k_step_timeout.count());
                break;
            }
            if (!result) {
                add("tcp", Status::Ok, fmt::format("connected to {}", where));
                return true;
            }
            // Only the last error is kept, so the failure names the last address tried.
            last_error = fmt::format("{}: {}", where, result.message());
        }
        add("tcp", Status::Fail, fmt::format("cannot connect to {}", last_error),
            fmt::format("check the port in {}, that the server runs, and any firewall or proxy",
                        what),
            exit_status::k_connection);
        return false;
    }

    // Checks the server address in base_url step by step; each later check is recorded as skipped
    // when an earlier one makes it impossible.
    void dxtrade(const Config& config) {
        const std::string& base_url = config.broker.base_url;
        const auto parts = url_parts(base_url);
        const auto checked = check_base_url(base_url);
        // TLS is used only for the "https" scheme; with any other scheme the default port is 80
        // and the TLS checks are skipped.
        const bool tls = parts && parts->scheme == "https";
        const auto endpoint = parts ? url_endpoint(base_url, tls) : std::nullopt;
        // A failed URL check, an unreadable authority and an unreadable host all fail base-url.
        // The hint comes from check_base_url when it failed, otherwise the message says the host
        // cannot be read.
        if (!parts || !endpoint || !checked) {
            add("base-url", Status::Fail,
                checked ? fmt::format("cannot read the host of \"{}\"", base_url)
                        : checked.error().text(),
                "set base_url under [broker] to https://HOST (http only for a loopback host)",
                exit_status::k_configuration);
            // Every dependent check still gets a row, so the report lists the same names whatever
            // fails.
            for (const char* name : {"dns", "tcp", "tls", "certificate", "clock"})
                skip(name, "no usable base_url");
            return;
        }
        add("base-url", Status::Ok,
            tls ? base_url : fmt::format("{} (plain http, allowed for a loopback host)", base_url));

        // reach connects the stream's underlying socket; the handshake then runs on that same
        // connection.
        asio::io_context io;
        ssl::context context(ssl::context::tls_client);
        ssl::stream<tcp::socket> stream(io, context);
        if (!reach(*endpoint, stream.next_layer(), io, "base_url")) {
            for (const char* name : {"tls", "certificate", "clock"})
                skip(name, "no TCP connection");
            return;
        }
        // Plain http skips tls and certificate, but the clock check still runs.
        if (tls) {
            if (!handshake(*endpoint, context, stream, io)) {
                skip("certificate", "no TLS connection");
                skip("clock", "no TLS connection");
                return;
            }
        } else {
            skip("tls", "plain http");
            skip("certificate", "plain http");
        }
        // The socket is closed before the clock check, which opens its own connection through
        // HttpClient.
        boost::system::error_code ignored;
        stream.next_layer().close(ignored);
        clock(base_url);
    }

    // Returns false only when the tls check failed. A certificate that cannot be read or is due to
    // expire is a warning and still returns true.
    bool handshake(const Endpoint& endpoint, ssl::context& context,
                   ssl::stream<tcp::socket>& stream, asio::io_context& io) {
        boost::system::error_code ec;
        // The same roots as the client's connections; failing to load them fails tls before
        // anything is sent.
        set_trusted_roots(context, ec);
        if (ec) {
            add("tls", Status::Fail, fmt::format("cannot load the trusted roots: {}", ec.message()),
                "check SSL_CERT_FILE and the system's CA certificates", exit_status::k_connection);
            return false;
        }
        SSL* ssl_handle = stream.native_handle();
        // The same trust as the client's connections: verified roots, and the name or address
        // in base_url must be the certificate's.
        SSL_set_verify(ssl_handle, SSL_VERIFY_PEER, nullptr);
        // The host is tried as an IP address; ec tells which kind of name it is.
        asio::ip::make_address(endpoint.host, ec);
        const bool ip_literal = !ec;
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
        // An IP literal is checked against the certificate's addresses and no server name is sent.
        // A host name is sent as the server name and checked against the certificate's names.
        if (ip_literal) {
            X509_VERIFY_PARAM_set1_ip_asc(param, endpoint.host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl_handle, endpoint.host.c_str());
            X509_VERIFY_PARAM_set1_host(param, endpoint.host.c_str(), 0);
        }

        bool done = false;
        boost::system::error_code result;
        stream.async_handshake(ssl::stream_base::client, [&](boost::system::error_code e) {
            result = e;
            done = true;
        });
        boost::system::error_code ignored;
        // On a time-out the underlying socket is closed, which aborts the handshake.
        if (!run_until(io, done, Clock::now() + k_step_timeout,
                       [&] { stream.next_layer().close(ignored); })) {
            add("tls", Status::Fail,
                fmt::format("no TLS handshake within {} s", k_step_timeout.count()),
                "check that base_url's port speaks https", exit_status::k_connection);
            return false;
        }
        if (result) {
            // A verify result other than X509_V_OK means the certificate was refused; otherwise
            // the handshake's own error message is shown.
            const long verify = SSL_get_verify_result(ssl_handle);
            std::string detail = result.message();
            std::string hint = "check that base_url's port speaks https";
            if (verify != X509_V_OK) {
                detail = fmt::format("certificate not trusted: {}",
                                     X509_verify_cert_error_string(verify));
                hint = verify == X509_V_ERR_HOSTNAME_MISMATCH ||
                               verify == X509_V_ERR_IP_ADDRESS_MISMATCH
                           ? "use the host name the server's certificate is issued for"
                           : "the system's CA certificates do not hold the server's issuer; "
                             "update them or set SSL_CERT_FILE to a bundle that does";
            }
            add("tls", Status::Fail, fmt::format("handshake failed: {}", detail), hint,
                exit_status::k_connection);
            return false;
        }
        add("tls", Status::Ok,
            fmt::format("{}, certificate verified for {}", SSL_get_version(ssl_handle),
                        endpoint.host));

        // The "get1" call adds a reference, which X509_free releases once the expiry has been
        // read.
        X509* certificate = SSL_get1_peer_certificate(ssl_handle);
        if (certificate == nullptr) {
            add("certificate", Status::Warn, "the server sent no certificate");
            return true;
        }
        const ASN1_TIME* not_after = X509_get0_notAfter(certificate);
        int days = 0;
        int seconds = 0;
        std::tm expiry{};
        // A null "from" time makes ASN1_TIME_diff measure from now. days is the whole days left
        // and seconds the remainder; both conversions must succeed.
        const bool known = ASN1_TIME_diff(&days, &seconds, nullptr, not_after) == 1 &&
                           ASN1_TIME_to_tm(not_after, &expiry) == 1;
        X509_free(certificate);
        if (!known) {
            add("certificate", Status::Warn, "cannot read the certificate's expiry");
            return true;
        }
        char day_text[16];
        // strftime returns 0 when the text does not fit, which leaves an empty string; otherwise
        // the terminator goes after the last character written.
        day_text[std::strftime(day_text, sizeof day_text, "%Y-%m-%d", &expiry)] = '\0';
        // Whole days are compared, so 13 days and some hours left still gives a warning.
        if (days < k_certificate_warn_days) {
            add("certificate", Status::Warn, fmt::format("expires {} (in {} days)", day_text, days),
                "the server's certificate is due for renewal; tell the server's operator");
        } else {
            add("certificate", Status::Ok, fmt::format("expires {} (in {} days)", day_text, days));
        }
        return true;
    }

    // The system clock against the Date header of an answer to GET base_url.
    void clock(const std::string& base_url) {
        // Both timeouts of the client are set to the step timeout.
        HttpClient client(HttpClientOptions{k_step_timeout, k_step_timeout, 0});
        // The two wall-clock times bracket the request; the midpoint stands for the moment the
        // server wrote its Date.
        const auto sent = std::chrono::system_clock::now();
        const auto answer = client.send("GET", base_url, {});
        const auto received = std::chrono::system_clock::now();
        // No answer is only a warning here, because tcp and tls have already been checked.
        if (!answer) {
            add("clock", Status::Warn,
                fmt::format("no answer to GET {}: {}", base_url, answer.error().text),
                "check the server");
            return;
        }
        std::optional<std::string> date_text;
        for (const auto& header : answer->headers) {
            // Only these three spellings of the header name are matched; if several headers match,
            // the last one is used.
            if (header.name.size() == 4 &&
                (header.name == "Date" || header.name == "date" || header.name == "DATE")) {
                date_text = header.value;
            }
        }
        const auto server_time = date_text ? parse_http_date(*date_text) : std::nullopt;
        const bool parsed = server_time.has_value();
        // A missing or unreadable Date skips the check instead of failing it.
        if (!parsed) {
            skip("clock", date_text
                              ? fmt::format("cannot read the server's Date \"{}\"", *date_text)
                              : std::string("the server's answer has no Date header"));
            return;
        }
        // The header has whole seconds: the server's instant lies within the second it names,
        // and ours between sending and receiving.
        const auto ours = sent + (received - sent) / 2;
        // Example: sent at 12:00:00.0 and received at 12:00:00.4 gives ours = 12:00:00.2. A Date
        // of 12:00:03 becomes 12:00:03.5, so the skew is +3.3 s, which reads "3 s behind". A
        // positive skew means this clock is behind the server's.
        const double skew =
            std::chrono::duration<double>(*server_time + std::chrono::milliseconds(500) - ours)
                .count();
        const std::string detail =
            std::abs(skew) < 1 ? std::string("within 1 s of the server's clock")
                               : fmt::format("{:.0f} s {} the server's clock", std::abs(skew),
                                             skew > 0 ? "behind" : "ahead of");
        const std::string hint = "synchronise this computer's clock (NTP)";
        // A clock failure uses the default exit status, not the connection one.
        if (std::abs(skew) > k_clock_fail_seconds) {
            add("clock", Status::Fail, detail, hint);
        } else if (std::abs(skew) > k_clock_warn_seconds) {
            add("clock", Status::Warn, detail, hint);
        } else {
            add("clock", Status::Ok, detail);
        }
    }

    void ibkr(const Config& config) {
        // With no gateway_address set, the loopback address and port 4002 are checked.
        const std::string address = config.broker.gateway_address.value_or("127.0.0.1:4002");
        // No fallback port, so a gateway address without a port is rejected.
        const auto endpoint = split_host_port(address, std::nullopt);
        if (!endpoint) {
            add("gateway", Status::Fail, fmt::format("cannot read \"{}\" as HOST:PORT", address),
                "set gateway_address under [broker] to HOST:PORT (IB Gateway: 4001 live, 4002 "
                "paper)",
                exit_status::k_configuration);
            // As with base_url, the dependent checks are listed as skipped.
            for (const char* name : {"dns", "tcp", "tws"}) skip(name, "no usable gateway_address");
            return;
        }
        add("gateway", Status::Ok, address);
        asio::io_context io;
        tcp::socket socket(io);
        // This socket only shows that the port answers; it is closed before the API handshake
        // opens a connection of its own.
        const bool reached = reach(*endpoint, socket, io, "gateway_address");
        boost::system::error_code ignored;
        socket.close(ignored);
        if (!reached) {
            skip("tws", "no TCP connection");
            return;
        }
        // A client id of its own, so that a session already connected keeps its id.
        std::random_device random;
        // The id is drawn from 900000 to 999999.
        const auto client_id = static_cast<std::int32_t>(
            900000 + std::uniform_int_distribution<int>(0, 99999)(random));
        auto client = tws::TwsClient::connect(address, client_id);
        if (!client) {
            add("tws", Status::Fail,
                fmt::format("no API handshake (client id {}): {}", client_id,
                            client.error().text()),
                "enable the API in TWS / IB Gateway (Configure > API > Settings) and allow "
                "connections from this computer",
                exit_status::k_connection);
            return;
        }
        add("tws", Status::Ok,
            fmt::format("server version {} (client id {})", (*client)->server_version(),
                        client_id));
        (*client)->close();
    }

    // Failure here uses the default exit status.
    void time_zone() {
        const auto zone = new_york_zone();
        if (zone) {
            add("time-zone", Status::Ok, "America/New_York found");
        } else {
            add("time-zone", Status::Fail, zone.error(),
                "install the time-zone database (Debian: the tzdata package)");
        }
    }

    // Logs in as a command does and counts the snapshot's messages by type. Account ids and
    // values are not shown: the report is meant to be passed on when something cannot be read.
    void snapshot(const std::optional<std::string>& config_path, const SnapshotConnect& connect) {
        // Any earlier Fail skips the login, so nothing is sent when the basic checks already
        // failed.
        for (const Check& check : checks_) {
            if (check.status == Status::Fail) {
                skip("snapshot", "an earlier check failed");
                return;
            }
        }
        // Loaded again from the path, not from the configuration parsed above, so that the login
        // sees exactly what a command would.
        auto config = load_config(config_path);
        if (!config) {
            add("snapshot", Status::Fail, config.error().display(), {},
                json_exit_status(config.error()));
            return;
        }
        auto connection = connect(*config);
        // The credentials are wiped once the connect call has returned, whether it succeeded or
        // not.
        secure_wipe(config->broker.username);
        secure_wipe(config->broker.password);
        if (!connection) {
            add("snapshot", Status::Fail,
                fmt::format("connection failed: {}", connection.error().display()), {},
                json_exit_status(connection.error()));
            return;
        }
        // Only the tallies counted during the connect are kept; the broker is disconnected before
        // they are summed.
        connection->broker->disconnect();
        snapshot_ = std::move(connection->state.message_tallies);
        std::size_t arrived = 0;
        std::size_t failed = 0;
        for (const auto& [type, tally] : *snapshot_) {
            arrived += tally.arrived;
            failed += tally.failed;
        }
        // No tallies at all is still Ok; any message that failed to decode turns the result into a
        // warning.
        if (snapshot_->empty()) {
            add("snapshot", Status::Ok, "logged in; no messages were counted");
        } else if (failed == 0) {
            add("snapshot", Status::Ok,
                fmt::format("{} messages of {} types, all read", arrived, snapshot_->size()));
        } else {
            add("snapshot", Status::Warn,
                fmt::format("{} messages of {} types, {} could not be read", arrived,
                            snapshot_->size(), failed),
                "the account views may be incomplete; `tessaline-cli capture` records what the "
                "server sends");
        }
    }

    // Returns the process exit status. Text output ends with k_other on any failure, while --json
    // uses the first failure's own status. Example: a missing configuration file exits
    // k_configuration under --json but k_other in text.
    int report(ResultFormat format) const {
        const Check* first_failure = nullptr;
        for (const Check& check : checks_) {
            if (check.status == Status::Fail && first_failure == nullptr) first_failure = &check;
        }
        if (format == ResultFormat::Text) {
            for (const Check& check : checks_) {
                std::string line =
                    fmt::format("{:<4} {}: {}", text_label(check.status), check.name, check.detail);
                if (!check.hint.empty()) line += fmt::format(" \u2014 {}", check.hint);
                print_line(line);
            }
            // Tally lines are indented five spaces so that they start under the check names.
            if (snapshot_) {
                for (const auto& [type, tally] : *snapshot_) {
                    std::string line =
                        fmt::format("     {:<32} arrived {:>5}  read {:>5}  failed {:>5}", type,
                                    tally.arrived, tally.decoded, tally.failed);
                    if (!tally.first_error.empty())
                        line += fmt::format("  first: {}", tally.first_error);
                    print_line(line);
                }
            }
            return first_failure == nullptr ? exit_status::k_success : exit_status::k_other;
        }
        // Layout: an object with "checks", "snapshot" and "ok"; an empty hint or first_error is
        // written as null.
        std::string out;
        JsonWriter writer(out, JsonWriter::Style::Pretty);
        writer.begin_object();
        writer.key("checks");
        writer.begin_array();
        for (const Check& check : checks_) {
            writer.begin_object();
            writer.key("name");
            writer.string(check.name);
            writer.key("status");
            writer.string(json_label(check.status));
            writer.key("detail");
            writer.string(check.detail);
            writer.key("hint");
            if (check.hint.empty()) {
                writer.null();
            } else {
                writer.string(check.hint);
            }
            writer.end_object();
        }
        writer.end_array();
        writer.key("snapshot");
        // snapshot is null when --snapshot was not given or the login did not get as far as the
        // counting.
        if (!snapshot_) {
            writer.null();
        } else {
            writer.begin_array();
            for (const auto& [type, tally] : *snapshot_) {
                writer.begin_object();
                writer.key("type");
                writer.string(type);
                writer.key("arrived");
                writer.integer(static_cast<std::int64_t>(tally.arrived));
                writer.key("decoded");
                writer.integer(static_cast<std::int64_t>(tally.decoded));
                writer.key("failed");
                writer.integer(static_cast<std::int64_t>(tally.failed));
                writer.key("first_error");
                if (tally.first_error.empty()) {
                    writer.null();
                } else {
                    writer.string(tally.first_error);
                }
                writer.end_object();
            }
            writer.end_array();
        }
        writer.key("ok");
        writer.boolean(first_failure == nullptr);
        writer.end_object();
        print_json_document(out);
        return first_failure == nullptr ? exit_status::k_success : first_failure->fail_exit;
    }

  private:
    // The checks in the order they ran; report reads them without changing them.
    std::vector<Check> checks_;
    // Empty until configuration succeeds.
    std::string path_;
    // Present once --snapshot connected.
    std::optional<MessageTallies> snapshot_;
};

}  // namespace

// Runs the checks in a fixed order: configuration, then the back end's own checks, then the time
// zone, then the snapshot when asked for, and finally the report.
int run_doctor(const std::optional<std::string>& config_path, std::optional<BrokerType> broker,
               ResultFormat format, const SnapshotConnect& snapshot) {
    Doctor doctor;
    if (auto config = doctor.configuration(config_path)) {
        // A back end named on the command line overrides the one in the file.
        const BrokerType type = broker.value_or(config->broker.broker_type);
        if (type == BrokerType::Dxtrade) {
            doctor.credentials(*config);
            doctor.dxtrade(*config);
        } else {
            // The IBKR path does not look at the credential store, so the file's credentials are
            // wiped without being checked.
            secure_wipe(config->broker.username);
            secure_wipe(config->broker.password);
            doctor.ibkr(*config);
        }
    } else {
        // Without a configuration the back-end checks become a single skipped row, but the
        // time-zone check still runs.
        doctor.skip("back-end", "no configuration");
    }
    doctor.time_zone();
    // snapshot needs a connect function; a null one means --snapshot was not asked for.
    if (snapshot) doctor.snapshot(config_path, snapshot);
    return doctor.report(format);
}

}  // namespace tessaline
