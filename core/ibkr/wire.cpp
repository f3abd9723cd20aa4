/*
 * Implements the TWS wire format. Outgoing messages are built field by field in a FieldWriter,
 * which records the first value it cannot send and reports it only from finish; make_frame then
 * puts a big-endian length in front. Incoming bytes collect in a FrameAssembler, which hands back
 * whole payloads. split_fields cuts each payload at its NULs, and a FieldReader walks the pieces
 * in order, turning empty fields and sentinel values into absent optionals. Error texts show at
 * most 40 bytes of a bad value, with control and non-ASCII bytes written as hex escapes.
 */
#include "core/ibkr/wire.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text/utf8.h"

namespace tessaline::tws {
namespace {

// Lower bound of the unset-double sentinel, just under Java's Double.MAX_VALUE (about 1.7977e308),
// so any value at or above it reads as absent.
constexpr double k_unset_double = 1.79e308;

// Writes big-endian, only the low 32 bits: a length of 300 becomes the bytes 00 00 01 2C.
void put_length(std::string& out, std::size_t length) {
    out.push_back(static_cast<char>((length >> 24) & 0xFF));
    out.push_back(static_cast<char>((length >> 16) & 0xFF));
    out.push_back(static_cast<char>((length >> 8) & 0xFF));
    out.push_back(static_cast<char>(length & 0xFF));
}

// Accepts space through tilde only: NUL would end the field early, and other control bytes and
// every byte above 0x7E fail.
bool printable_ascii(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) return false;
    }
    return true;
}

// Renders a value for error messages: a tab shows as \x09, and text longer than 40 bytes is cut
// and ends in "...".
std::string shown(std::string_view text) {
    constexpr std::size_t k_max = 40;
    std::string out;
    for (const char c : text.substr(0, k_max)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(c);
        } else {
            out += fmt::format("\\x{:02x}", u);
        }
    }
    if (text.size() > k_max) out += "...";
    return out;
}

// The four hex digits of a "\uXXXX" escape starting at `at`, if there is one.
std::optional<std::uint32_t> escape_at(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    std::uint32_t value = 0;
    const auto* first = text.data() + at + 2;
    const auto [end, ec] = std::from_chars(first, first + 4, value, 16);
    if (ec != std::errc() || end != first + 4) return std::nullopt;
    return value;
}

}  // namespace

std::string make_frame(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    put_length(out, payload.size());
    out.append(payload);
    return out;
}

std::string handshake_prefix() {
    // The NUL is pushed separately after the three letters. With versions 157 and 178 the payload
    // "v157..178" is 9 bytes long, so the prefix is "API", NUL, 00 00 00 09, then that text.
    std::string out("API", 3);
    out.push_back('\0');
    out += make_frame(fmt::format("v{}..{}", k_min_server_version, k_max_server_version));
    return out;
}

FieldWriter& FieldWriter::text(std::string_view value) {
    // The bad value is still appended so the field layout stays the same. Only the first error is
    // kept, because later checks are skipped once error_ is set.
    if (!error_ && !printable_ascii(value)) {
        error_ = fmt::format("cannot send \"{}\" to TWS: only printable ASCII text is allowed",
                             shown(value));
    }
    payload_.append(value);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::integer(std::int64_t value) {
    payload_ += fmt::format("{}", value);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::number(double value) {
    // NaN or an infinity records an error and writes an empty field, so later fields keep their
    // positions.
    if (!std::isfinite(value)) {
        if (!error_) error_ = fmt::format("cannot send the number {} to TWS", value);
        payload_.push_back('\0');
        return *this;
    }
    // fmt's default is the shortest text that reads back as the same double, but it turns to an
    // exponent for very large or small values. 1e-05 becomes "0.0000100000", trimmed to "0.00001";
    // values below about 5e-11 come out as "0".
    std::string text = fmt::format("{}", value);
    if (text.find_first_of("eE") != std::string::npos) {
        // Prices and quantities go without an exponent: the fixed form, trailing zeros cut.
        text = fmt::format("{:.10f}", value);
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    payload_ += text;
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::number(const std::optional<double>& value) {
    if (value) return number(*value);
    return empty();
}

// Sent as 1 or 0.
FieldWriter& FieldWriter::boolean(bool value) { return integer(value ? 1 : 0); }

// Each empty field is one NUL.
FieldWriter& FieldWriter::empty(int count) {
    payload_.append(static_cast<std::size_t>(count), '\0');
    return *this;
}

Decoded<std::string> FieldWriter::finish() {
    // An encoding error takes precedence over the length check. The payload is moved out, so the
    // writer is spent afterwards.
    if (error_) return tl::unexpected(std::move(*error_));
    // The same limit that FrameAssembler enforces when reading.
    if (payload_.size() > k_max_frame_length)
        return tl::unexpected(std::string("message too long"));
    return std::move(payload_);
}

void FrameAssembler::append(const char* data, std::size_t size) {
    // Bytes before start_ are already consumed. They are dropped all at once when everything has
    // been read, or erased from the front once more than 65536 of them pile up, so a steady stream
    // does not shift the buffer on every call.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 65536) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, size);
}

Decoded<std::optional<std::string>> FrameAssembler::next() {
    const std::size_t available = buffer_.size() - start_;
    // Fewer than four bytes: not even the length has arrived.
    if (available < 4) return std::optional<std::string>();
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                               (std::size_t{p[2]} << 8) | std::size_t{p[3]};
    // Checked before the payload arrives, so a bad length fails at once instead of waiting for
    // bytes that may never come.
    if (length > k_max_frame_length) {
        return tl::unexpected(fmt::format("frame length {} exceeds the limit", length));
    }
    // start_ stays put, so the same length is parsed again after more bytes arrive.
    if (available - 4 < length) return std::optional<std::string>();
    std::string payload = buffer_.substr(start_ + 4, length);
    start_ += 4 + length;
    return std::optional<std::string>(std::move(payload));
}

// "a\0\0b\0" gives "a", "" and "b"; "a\0b" gives "a" and "b"; an empty payload gives no fields.
std::vector<std::string_view> split_fields(std::string_view payload) {
    std::vector<std::string_view> fields;
    std::size_t begin = 0;
    while (begin < payload.size()) {
        const std::size_t nul = payload.find('\0', begin);
        if (nul == std::string_view::npos) {
            fields.push_back(payload.substr(begin));
            break;
        }
        fields.push_back(payload.substr(begin, nul - begin));
        begin = nul + 1;
    }
    return fields;
}

// Empty is absent. A leading '-' is accepted, but '+', spaces or any trailing text fail.
Decoded<std::optional<std::int64_t>> parse_int64(std::string_view text) {
    if (text.empty()) return std::optional<std::int64_t>();
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return tl::unexpected(fmt::format("not an integer: \"{}\"", shown(text)));
    }
    return std::optional<std::int64_t>(value);
}

Decoded<std::optional<double>> parse_number(std::string_view text) {
    if (text.empty()) return std::optional<double>();
    // Infinities are spelled as Java writes them.
    if (text == "Infinity") return std::optional<double>(std::numeric_limits<double>::infinity());
    if (text == "-Infinity") {
        return std::optional<double>(-std::numeric_limits<double>::infinity());
    }
    std::string cleaned;
    // Commas are removed first, so a grouped "1,234.5" reads as 1234.5. text then points into
    // `cleaned`, which lives until the function returns.
    if (text.find(',') != std::string_view::npos) {
        for (const char c : text) {
            if (c != ',') cleaned.push_back(c);
        }
        text = cleaned;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large or too small for a double reads as absent, not as an error.
    if (ec == std::errc::result_out_of_range) return std::optional<double>();
    // from_chars accepts "nan", so NaN is refused here explicitly.
    if (ec != std::errc() || end != text.data() + text.size() || std::isnan(value)) {
        return tl::unexpected(fmt::format("not a number: \"{}\"", shown(text)));
    }
    if (value >= k_unset_double) return std::optional<double>();
    return std::optional<double>(value);
}

Decoded<std::optional<double>> parse_decimal(std::string_view text) {
    // Matched as exact text: the int32 maximum and the int64 maximum and minimum. "2147483647.0"
    // does not match and is parsed as a number.
    if (text == "2147483647" || text == "9223372036854775807" || text == "-9223372036854775808") {
        return std::optional<double>();
    }
    return parse_number(text);
}

Decoded<std::string_view> FieldReader::view(const char* name) {
    // pos_ advances only on success, so after a failure the reader still points at the missing
    // field.
    if (pos_ >= fields_.size()) {
        return tl::unexpected(fmt::format("message ends before field {} ({})", pos_, name));
    }
    return fields_[pos_++];
}

Decoded<std::string> FieldReader::text(const char* name) {
    return view(name).map([](std::string_view v) { return std::string(v); });
}

Decoded<std::optional<std::int32_t>> FieldReader::int32(const char* name) {
    // The index is taken before view advances, so errors name the field that was read.
    const std::size_t at = pos_;
    auto field = view(name);
    if (!field) return tl::unexpected(field.error());
    auto value = parse_int64(*field);
    if (!value) return tl::unexpected(fmt::format("field {} ({}): {}", at, name, value.error()));
    if (!*value || **value == std::numeric_limits<std::int32_t>::max()) {
        return std::optional<std::int32_t>();
    }
    // A value such as 3000000000 parses as int64 but fails this range check.
    if (**value < std::numeric_limits<std::int32_t>::min() ||
        **value > std::numeric_limits<std::int32_t>::max()) {
        return tl::unexpected(fmt::format("field {} ({}): out of range", at, name));
    }
    return std::optional<std::int32_t>(static_cast<std::int32_t>(**value));
}

Decoded<std::int32_t> FieldReader::int32_or(const char* name, std::int32_t fallback) {
    return int32(name).map(
        [fallback](std::optional<std::int32_t> v) { return v.value_or(fallback); });
}

Decoded<std::optional<std::int64_t>> FieldReader::int64(const char* name) {
    const std::size_t at = pos_;
    auto field = view(name);
    if (!field) return tl::unexpected(field.error());
    auto value = parse_int64(*field);
    if (!value) return tl::unexpected(fmt::format("field {} ({}): {}", at, name, value.error()));
    // Only the int64 maximum is a sentinel here; the int64 minimum reads as an ordinary value.
    if (*value && **value == std::numeric_limits<std::int64_t>::max()) {
        return std::optional<std::int64_t>();
    }
    return *value;
}

Decoded<std::optional<double>> FieldReader::number(const char* name) {
    const std::size_t at = pos_;
    auto field = view(name);
    if (!field) return tl::unexpected(field.error());
    auto value = parse_number(*field);
    if (!value) return tl::unexpected(fmt::format("field {} ({}): {}", at, name, value.error()));
    return *value;
}

Decoded<std::optional<double>> FieldReader::decimal(const char* name) {
    const std::size_t at = pos_;
    auto field = view(name);
    if (!field) return tl::unexpected(field.error());
    auto value = parse_decimal(*field);
    if (!value) return tl::unexpected(fmt::format("field {} ({}): {}", at, name, value.error()));
    return *value;
}

Decoded<bool> FieldReader::boolean(const char* name) {
    const std::size_t at = pos_;
    auto field = view(name);
    if (!field) return tl::unexpected(field.error());
    auto value = parse_int64(*field);
    if (!value) return tl::unexpected(fmt::format("field {} ({}): {}", at, name, value.error()));
    // Any nonzero integer is true, so "2" reads as true; text that is not an integer fails.
    return value->value_or(0) != 0;
}

Decoded<void> FieldReader::skip(std::size_t count, const char* name) {
    // A skip past the end fails and leaves the position unchanged.
    if (remaining() < count) {
        return tl::unexpected(
            fmt::format("message ends inside {} (needs {} more fields)", name, count));
    }
    pos_ += count;
    return {};
}

std::string decode_java_escapes(std::string_view text) {
    // Fast path: text without a backslash-u sequence is returned unchanged.
    if (text.find("\\u") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto unit = escape_at(text, i);
        // A backslash that does not start a full escape is copied as is, one byte at a time.
        if (!unit) {
            out.push_back(text[i++]);
            continue;
        }
        std::uint32_t cp = *unit;
        std::size_t used = 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const auto low = escape_at(text, i + 6);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                used = 12;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate with no high surrogate before it becomes U+FFFD.
            cp = 0xFFFD;
        }
        append_utf8(out, static_cast<char32_t>(cp));
        i += used;
    }
    return out;
}

}  // namespace tessaline::tws
