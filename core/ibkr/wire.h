// The TWS API wire format: length-prefixed frames of NUL-terminated ASCII fields, and the
// value conventions of both directions (empty or Java MAX_VALUE sentinels mean "unset").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace tessaline::tws {

// The server versions this client accepts; it announces them as "v157..178".
inline constexpr int k_min_server_version = 157;
inline constexpr int k_max_server_version = 178;
// Frames longer than this are refused (the same limit as the vendor's own client).
inline constexpr std::size_t k_max_frame_length = 0xFFFFFF;

// Decoder and encoder failures carry a plain text; the client wraps it into a BrokerError.
template <typename T>
using Decoded = tl::expected<T, std::string>;

// A 4-byte big-endian length followed by the payload.
std::string make_frame(std::string_view payload);

// The bytes a client sends first: "API\0" and the framed version range (no trailing NUL).
std::string handshake_prefix();

// Builds one outgoing payload. Every field is followed by one NUL. Text that is not printable
// ASCII cannot be sent (it would break the framing or be refused by TWS): the writer remembers
// the first such field and finish() reports it.
class FieldWriter {
  public:
    FieldWriter& text(std::string_view value);
    FieldWriter& integer(std::int64_t value);
    // Shortest decimal form without an exponent ("187.25", "100").
    FieldWriter& number(double value);
    // An absent number is sent as the empty field.
    FieldWriter& number(const std::optional<double>& value);
    FieldWriter& boolean(bool value);
    FieldWriter& empty(int count = 1);

    Decoded<std::string> finish();

  private:
    std::string payload_;
    std::optional<std::string> error_;
};

// Accumulates received bytes and cuts them into frame payloads.
class FrameAssembler {
  public:
    void append(const char* data, std::size_t size);
    // The next complete payload, std::nullopt when more bytes are needed, or an error for a
    // length over k_max_frame_length (the stream cannot be resynchronised after that).
    Decoded<std::optional<std::string>> next();

  private:
    std::string buffer_;
    std::size_t start_ = 0;
};

// Splits a payload into fields; the empty element after the final NUL is dropped. A payload
// whose last field lacks its NUL keeps that field.
std::vector<std::string_view> split_fields(std::string_view payload);

// Reads fields in order. No read goes past the last field: reading there is an error naming the
// field, so a short message fails cleanly.
class FieldReader {
  public:
    explicit FieldReader(const std::vector<std::string_view>& fields, std::size_t start = 0)
        : fields_(fields), pos_(start) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return pos_ < fields_.size() ? fields_.size() - pos_ : 0; }

    Decoded<std::string_view> view(const char* name);
    Decoded<std::string> text(const char* name);
    // Empty and 2147483647 read as absent.
    Decoded<std::optional<std::int32_t>> int32(const char* name);
    // Empty reads as `fallback` (for counts and ids).
    Decoded<std::int32_t> int32_or(const char* name, std::int32_t fallback);
    Decoded<std::optional<std::int64_t>> int64(const char* name);
    // Empty and values of 1.79e308 or more read as absent; "Infinity" is infinite.
    Decoded<std::optional<double>> number(const char* name);
    // Quantities: also the integer sentinels read as absent.
    Decoded<std::optional<double>> decimal(const char* name);
    // Empty reads as false.
    Decoded<bool> boolean(const char* name);
    Decoded<void> skip(std::size_t count, const char* name);

  private:
    const std::vector<std::string_view>& fields_;
    std::size_t pos_;
};

// Values as TWS writes them.
Decoded<std::optional<std::int64_t>> parse_int64(std::string_view text);
Decoded<std::optional<double>> parse_number(std::string_view text);
Decoded<std::optional<double>> parse_decimal(std::string_view text);

// Turns Java "\uXXXX" escapes (surrogate pairs combined) into UTF-8; anything else is kept.
std::string decode_java_escapes(std::string_view text);

}  // namespace tessaline::tws
