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
        return error;
    }

    Kind kind() const { return kind_; }
    // The payload text (the account id for the live-account guard).
    const std::string& text() const { return text_; }
    std::optional<bool> paper() const { return paper_; }
    bool outcome_unknown() const { return outcome_unknown_; }

    // The display form: the kind's prefix followed by the text, e.g. "config error: ...".
    std::string display() const;

    bool operator==(const BrokerError&) const = default;

  private:
    BrokerError(Kind kind, std::string text, std::optional<bool> paper = std::nullopt)
        : kind_(kind), text_(std::move(text)), paper_(paper) {}

    Kind kind_;
    std::string text_;
    std::optional<bool> paper_;
    bool outcome_unknown_ = false;
};

template <typename T>
using Result = tl::expected<T, BrokerError>;

// Result<void> success value.
inline Result<void> ok() { return {}; }

}  // namespace tessaline
