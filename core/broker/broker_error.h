// BrokerError: the error of every fallible operation of the core library.
#pragma once

#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace tessaline {

class BrokerError {
  public:
    enum class Kind {
        ConfigError,
        LoginError,
        HttpError,
        WebSocketError,
        JsonError,
        IoError,
        LiveAccountGuard,
    };

    // Where the error came from, set by the code that meets the failure first, for callers that
    // tell causes apart (the command line's exit statuses under --json). The kind alone does not
    // say it: an HttpError may be an unreachable host or an error status, and the TWS back end
    // reports most failures as ConfigError.
    enum class Cause {
        Unclassified,
        // The configuration file or a value in it (missing file, parse error, bad address).
        Configuration,
        // The credential store: nothing stored, or the store cannot be reached.
        Credentials,
        // The server could not be reached or the transport failed (refused port, name lookup,
        // TLS, a connection lost midway).
        Connection,
        // The server answered and refused (login refused, HTTP error status, a TWS error).
        Refused,
    };

    static BrokerError config(std::string text) { return {Kind::ConfigError, std::move(text)}; }
    static BrokerError login(std::string text) { return {Kind::LoginError, std::move(text)}; }
    static BrokerError http(std::string text) { return {Kind::HttpError, std::move(text)}; }
    static BrokerError websocket(std::string text) {
        return {Kind::WebSocketError, std::move(text)};
    }
    static BrokerError json(std::string text) { return {Kind::JsonError, std::move(text)}; }
    static BrokerError io(std::string text) { return {Kind::IoError, std::move(text)}; }
    static BrokerError live_account_guard(std::string account_id, std::optional<bool> paper);
    // An HTTP error for a state-changing request that went out without a complete answer: the
    // server may have acted on it.
    static BrokerError outcome_unknown(std::string text) {
        BrokerError error(Kind::HttpError, std::move(text));
        error.outcome_unknown_ = true;
        error.cause_ = Cause::Connection;
        return error;
    }

    Kind kind() const { return kind_; }
    // The payload text (the account id for the live-account guard).
    const std::string& text() const { return text_; }
    std::optional<bool> paper() const { return paper_; }
    bool outcome_unknown() const { return outcome_unknown_; }
    Cause cause() const { return cause_; }
    // The error code the peer refused with (a TWS error number), when it gave one.
    std::optional<int> peer_code() const { return peer_code_; }

    // The same error with its cause set.
    BrokerError with_cause(Cause cause) && {
        cause_ = cause;
        return std::move(*this);
    }
    BrokerError with_peer_code(int code) && {
        peer_code_ = code;
        return std::move(*this);
    }
    // The same error with `cause` set when it has none yet, for wrappers that know the
    // likeliest cause of everything below them but not better than the code that built it.
    BrokerError or_cause(Cause cause) && {
        if (cause_ == Cause::Unclassified) cause_ = cause;
        return std::move(*this);
    }

    // The display form: the kind's prefix followed by the text, e.g. "config error: ...".
    std::string display() const;

    // The cause is where the error came from, not what it says: two errors that read the same
    // compare equal whatever their causes.
    bool operator==(const BrokerError& other) const {
        return kind_ == other.kind_ && text_ == other.text_ && paper_ == other.paper_ &&
               outcome_unknown_ == other.outcome_unknown_;
    }

  private:
    BrokerError(Kind kind, std::string text, std::optional<bool> paper = std::nullopt)
        : kind_(kind), text_(std::move(text)), paper_(paper) {}

    Kind kind_;
    std::string text_;
    std::optional<bool> paper_;
    bool outcome_unknown_ = false;
    Cause cause_ = Cause::Unclassified;
    std::optional<int> peer_code_;
};

template <typename T>
using Result = tl::expected<T, BrokerError>;

// Result<void> success value.
inline Result<void> ok() { return {}; }

}  // namespace tessaline
