/*
 * Turns the recorded reports into the capture text. CaptureWriter takes each report under its
 * mutex, stamps it with the time since construction and the current push channel count, and keeps
 * it until finish(). finish() first feeds every record to the Redactor, then writes a header line
 * with per-kind redaction counts, then one JSON line per record through LineWriter. Every string
 * LineWriter writes passes through the Redactor and then as_utf8, so a secret is replaced in its
 * raw bytes before invalid UTF-8 is repaired. Incoming push frames are redacted message by message
 * so that their length prefixes stay true.
 */
#include "core/capture/capture_writer.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <ctime>
#include <utility>

#include "core/capture/secret_scan.h"
#include "core/config/secure_wipe.h"
#include "core/model/json_writer.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace tessaline::capture {
namespace {

// JSON strings must be UTF-8: bytes that are not become U+FFFD.
std::string as_utf8(std::string_view text) {
    // A valid text is copied whole. Otherwise each byte that utf8_sequence_length rejects (length
    // 0) becomes one U+FFFD and the scan moves one byte on, so "a\xFFb" gives "a", U+FFFD, "b".
    if (valid_utf8(text)) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            append_utf8(out, U'\uFFFD');
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// The URL without its scheme and authority: "/api/x?y=1".
std::string_view url_path(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return url;
    const auto slash = url.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
}

// Where the text that `units` UTF-16 code units long ends from `start`; npos when it is longer.
std::size_t utf16_end(std::string_view text, std::size_t start, std::size_t units) {
    std::size_t i = start;
    while (units > 0) {
        if (i >= text.size()) return std::string_view::npos;
        const std::size_t length = utf8_sequence_length(text, i);
        // A four-byte UTF-8 sequence is a surrogate pair and counts as two units; every other
        // sequence, and each rejected byte, counts as one. For "a😀" and 3 units the end is 5 bytes
        // past start; for 2 units the result is npos, because the pair cannot be split.
        const std::size_t counted = length == 4 ? 2 : 1;
        if (counted > units) return std::string_view::npos;
        units -= counted;
        i += length == 0 ? 1 : length;
    }
    return i;
}

// A push frame redacted message by message, each "len|" prefix counted again: stand-ins are
// seldom as long as what they replace, and the client reads a frame by those lengths. From the
// first run that is not "len|message" the rest is redacted as it stands.
std::string redact_frame(const Redactor& redactor, std::string_view frame) {
    std::string out;
    std::size_t at = 0;
    while (at < frame.size()) {
        const auto bar = frame.find('|', at);
        // The prefix must be one to twelve ASCII digits. Twelve digits keep stoull within range,
        // and anything else ends the walk over messages.
        if (bar == std::string_view::npos || bar == at ||
            frame.substr(at, bar - at).find_first_not_of("0123456789") != std::string_view::npos ||
            bar - at > 12)
            break;
        const std::size_t units = std::stoull(std::string(frame.substr(at, bar - at)));
        const std::size_t end = utf16_end(frame, bar + 1, units);
        if (end == std::string_view::npos) break;
        const std::string message = redactor.redact(frame.substr(bar + 1, end - bar - 1));
        out += std::to_string(utf16_length(message));
        out.push_back('|');
        out += message;
        at = end;
    }
    // Whatever follows the last well-formed message is redacted as plain text with no prefixes;
    // this is the whole frame when the first prefix fails.
    out += redactor.redact(frame.substr(at));
    return out;
}

// Formats one record as one JSON line. It holds only a reference to the redactor, which must
// outlive it.
class LineWriter {
  public:
    explicit LineWriter(const Redactor& redactor) : redactor_(redactor) {}

    // Writes the key, then the value, redacted and then made valid UTF-8.
    void text(JsonWriter& json, std::string_view key, std::string_view value) const {
        json.key(key);
        json.string(as_utf8(redactor_.redact(value)));
    }

    // A cookie's value is replaced whole, however short it is.
    std::string cookie_value(std::string_view value) const {
        // A value the redactor has learned is replaced by its replacement even when it is shorter
        // than Redactor::k_min_replaced, the length below which redact() leaves a value alone. An
        // unknown value gets ordinary redaction.
        if (value.empty()) return {};
        return redactor_.stand_in(value).value_or(redactor_.redact(value));
    }

    std::string header_value(std::string_view name, std::string_view value) const {
        // Header names are compared without regard to ASCII case. Each name=value pair from
        // cookie_pairs is joined back with "; ", with the name redacted as text and the value
        // replaced whole.
        if (ascii_iequal(name, "Cookie")) {
            std::string out;
            for (const auto& [cookie, cookie_value_text] : cookie_pairs(value)) {
                if (!out.empty()) out += "; ";
                out += redactor_.redact(cookie) + "=" + cookie_value(cookie_value_text);
            }
            return out;
        }
        if (ascii_iequal(name, "Set-Cookie")) {
            // Only the first pair, before the first ';', has its value replaced whole; the
            // attributes after it are redacted as text. A first part without '=' is redacted as a
            // whole.
            const auto semicolon = value.find(';');
            const std::string_view pair = value.substr(0, semicolon);
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos) return redactor_.redact(value);
            std::string out = redactor_.redact(pair.substr(0, equals + 1));
            const std::string_view raw = pair.substr(equals + 1);
            // Leading blanks of the value are kept. The part from the first to the last non-blank
            // character goes to cookie_value, and an all-blank value is kept as it is.
            const auto first = raw.find_first_not_of(' ');
            out += first == std::string_view::npos
                       ? std::string(raw)
                       : std::string(raw.substr(0, first)) +
                             cookie_value(raw.substr(first, raw.find_last_not_of(' ') - first + 1));
            if (semicolon != std::string_view::npos)
                out += redactor_.redact(value.substr(semicolon));
            return out;
        }
        // Any other header value is redacted as plain text.
        return redactor_.redact(value);
    }

    void headers(JsonWriter& json, std::string_view key, const Headers& headers) const {
        json.key(key);
        json.begin_array();
        for (const auto& [name, value] : headers) {
            // Each header becomes a two-element array of name and value, so duplicates and their
            // order are kept.
            json.begin_array();
            json.string(as_utf8(redactor_.redact(name)));
            json.string(as_utf8(header_value(name, value)));
            json.end_array();
        }
        json.end_array();
    }

    std::string line(const Record& record) const {
        std::string out;
        JsonWriter json(out);
        json.begin_object();
        // "t" is the first key of every line; the keys after it depend on the kind.
        json.key("t");
        json.integer(record.t_ms);
        switch (record.kind) {
            case Record::Kind::Http:
                http(json, record.http);
                break;
            case Record::Kind::PushOpen:
                json.key("kind");
                json.string("push_open");
                json.key("channel");
                json.integer(record.channel);
                // Only the URL's path and query are kept, redacted; the scheme and host are
                // dropped.
                text(json, "path", url_path(record.text));
                json.key("cookie");
                json.string(as_utf8(header_value("Cookie", record.cookie_header)));
                if (record.error) text(json, "error", *record.error);
                break;
            case Record::Kind::PushFrame:
                json.key("kind");
                json.string(record.direction == Direction::In ? "push_in" : "push_out");
                json.key("channel");
                json.integer(record.channel);
                json.key("text");
                // Incoming frames are walked by their length prefixes; outgoing frames are
                // redacted as plain text.
                json.string(as_utf8(record.direction == Direction::In
                                        ? redact_frame(redactor_, record.text)
                                        : redactor_.redact(record.text)));
                break;
            case Record::Kind::PushClosed:
                json.key("kind");
                json.string("push_closed");
                json.key("channel");
                json.integer(record.channel);
                text(json, "by", record.text);
                break;
            case Record::Kind::Tws: {
                json.key("kind");
                json.string(record.direction == Direction::In ? "tws_in" : "tws_out");
                json.key("fields");
                json.begin_array();
                // The payload splits at each NUL into one field per part. "a\0b" gives ["a","b"],
                // a payload without a NUL gives one field, and a trailing NUL gives a last empty
                // field.
                std::string_view rest = record.text;
                for (;;) {
                    const auto nul = rest.find('\0');
                    json.string(as_utf8(redactor_.redact(rest.substr(0, nul))));
                    if (nul == std::string_view::npos) break;
                    rest.remove_prefix(nul + 1);
                }
                json.end_array();
                break;
            }
        }
        json.end_object();
        // Each record ends with a line break, giving one JSON object per line.
        out.push_back('\n');
        return out;
    }

  private:
    void http(JsonWriter& json, const HttpExchange& http) const {
        json.key("kind");
        json.string("http");
        json.key("method");
        // The method is written as it came, without redaction.
        json.string(as_utf8(http.method));
        text(json, "path", url_path(http.url));
        json.key("request");
        json.begin_object();
        headers(json, "headers", http.request_headers);
        if (http.request_body) text(json, "body", *http.request_body);
        json.end_object();
        // A transport failure has no answer, so the status, answer headers and body are left out.
        if (http.error) {
            text(json, "error", *http.error);
            return;
        }
        json.key("status");
        json.integer(http.status);
        headers(json, "headers", http.headers);
        text(json, "body", http.body);
    }

    const Redactor& redactor_;
};

// The keys of the header's "redacted" object, in the order they are written, each paired with the
// kind it counts.
constexpr std::array<std::pair<SecretKind, std::string_view>, 9> k_counted = {{
    {SecretKind::Password, "passwords"},
    {SecretKind::User, "users"},
    {SecretKind::Email, "emails"},
    {SecretKind::Account, "accounts"},
    {SecretKind::AccountCode, "account_codes"},
    {SecretKind::Csrf, "csrf_tokens"},
    {SecretKind::Tracking, "tracking_ids"},
    {SecretKind::Session, "sessions"},
    {SecretKind::Cookie, "cookies"},
}};

}  // namespace

// The steady clock gives each record's offset and cannot jump. The system clock gives only the
// wall-clock start shown in the header.
CaptureWriter::CaptureWriter(CaptureHeader header)
    : header_(std::move(header)),
      start_(std::chrono::steady_clock::now()),
      started_(std::chrono::system_clock::now()) {}

// Takes the same mutex that reports take, so it can be called while reports arrive.
void CaptureWriter::learn(SecretKind kind, std::string_view value) {
    std::lock_guard lock(mutex_);
    redactor_.learn(kind, value);
}

void CaptureWriter::add(Record record) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    // The time is stamped here, under the lock, so offsets never decrease in the order records are
    // kept.
    record.t_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start_)
                      .count();
    // Each push open counts a new channel, and every later record carries the current count until
    // the next open. Reports before the first open carry 0; frames after the second open carry 2.
    if (record.kind == Record::Kind::PushOpen) ++channels_;
    record.channel = channels_;
    records_.push_back(std::move(record));
}

void CaptureWriter::http(HttpExchange exchange) {
    Record record;
    record.kind = Record::Kind::Http;
    record.http = std::move(exchange);
    add(std::move(record));
}

void CaptureWriter::push_opened(std::string_view url, std::string_view cookie_header,
                                std::optional<std::string_view> error) {
    Record record;
    record.kind = Record::Kind::PushOpen;
    // Assigning the views copies them into the record, so they need not outlive the call.
    record.text = url;
    record.cookie_header = cookie_header;
    if (error) record.error = std::string(*error);
    add(std::move(record));
}

void CaptureWriter::push_frame(Direction direction, std::string_view text) {
    Record record;
    record.kind = Record::Kind::PushFrame;
    record.direction = direction;
    record.text = text;
    add(std::move(record));
}

void CaptureWriter::push_closed(std::string_view by) {
    Record record;
    record.kind = Record::Kind::PushClosed;
    record.text = by;
    add(std::move(record));
}

void CaptureWriter::tws_message(Direction direction, std::string_view payload) {
    Record record;
    record.kind = Record::Kind::Tws;
    record.direction = direction;
    record.text = payload;
    add(std::move(record));
}

CaptureWriter::Text CaptureWriter::finish() {
    std::vector<Record> records;
    {
        std::lock_guard lock(mutex_);
        // The flag is set and the records moved out under the lock. The rest runs without the
        // lock, since add() now drops everything.
        finished_ = true;
        records = std::move(records_);
    }
    // Everything is learned before the first stand-in is handed out.
    for (const Record& record : records) learn_from_record(redactor_, record);

    // The redactor seals itself on its first redact or stand_in call and ignores any learning
    // after that, so all the learning above must happen first.
    Text text;
    text.records = records.size();
    JsonWriter json(text.lines);
    json.begin_object();
    json.key("format");
    json.string(k_format_name);
    json.key("version");
    json.integer(k_format_version);
    json.key("backend");
    json.string(header_.backend);
    json.key("started");
    // The start time in UTC to the second, as "YYYY-MM-DDTHH:MM:SSZ".
    json.string(fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                            fmt::gmtime(std::chrono::system_clock::to_time_t(started_))));
    json.key("seconds");
    json.integer(header_.seconds);
    // Written only when an account was configured, and then redacted.
    if (header_.account) {
        json.key("account");
        json.string(redactor_.redact(*header_.account));
    }
    json.key("records");
    json.integer(static_cast<std::int64_t>(records.size()));
    json.key("redacted");
    json.begin_object();
    // Counts how many distinct values of each kind were learned.
    for (const auto& [kind, name] : k_counted) {
        json.key(name);
        json.integer(static_cast<std::int64_t>(redactor_.count(kind)));
    }
    json.end_object();
    json.end_object();
    text.lines.push_back('\n');

    const LineWriter writer(redactor_);
    for (const Record& record : records) text.lines += writer.line(record);
    // The login body held the password.
    for (Record& record : records) secure_wipe(record.http.request_body);
    // The bodies wiped belong to this function's records; the returned lines were built before the
    // wipe.
    return text;
}

}  // namespace tessaline::capture
