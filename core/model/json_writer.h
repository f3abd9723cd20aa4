// A small JSON writer that appends to a caller-owned std::string. Members and elements come
// out in the order the caller writes them. Compact by default; the pretty style puts every
// member and element on its own line with a two-space indent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

// Appends `text` as a JSON string literal: quotes, backslash and control characters escaped
// (\b \f \n \r \t, others as \u00XX); everything else, UTF-8 included, is copied as is.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest decimal form that reads back to the same double, always with a
// fraction or an exponent (1.0, 0.1, 1e300, 1.5e-7); NaN and infinities become null.
void append_json_number(std::string& out, double value);

// The finite part of append_json_number, for other renderings of numbers (NaN and infinities
// must be handled by the caller).
void append_shortest_double(std::string& out, double value);

// A member name quoted and escaped once, for names written many times (record fields).
class JsonKey {
  public:
    explicit JsonKey(std::string_view name);
    // The quoted name followed by a colon.
    std::string_view text() const { return text_; }

  private:
    std::string text_;
};

class JsonWriter {
  public:
    enum class Style { Compact, Pretty };

    explicit JsonWriter(std::string& out, Style style = Style::Compact);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    // Names the next value inside an object.
    void key(std::string_view name);
    void key(const JsonKey& name);

    void string(std::string_view text);
    void string(const std::string& text) { string(std::string_view(text)); }
    void string(const char* text) { string(std::string_view(text)); }
    void number(double value);
    void integer(std::int64_t value);
    void boolean(bool value);
    void null();
    // Already-encoded JSON, inserted verbatim (not re-indented in the pretty style).
    void raw(std::string_view json);

    // Absent values are written as null.
    void string(const std::optional<std::string>& text);
    void number(const std::optional<double>& value);
    void integer(const std::optional<std::int64_t>& value);
    void boolean(const std::optional<bool>& value);

    std::string& buffer() { return out_; }

  private:
    void before_value();
    void separate();
    void newline_indent(std::size_t depth);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // Whether the innermost open container already holds an element; the flags of the
    // containers around it wait in outer_.
    bool has_items_ = false;
    std::size_t depth_ = 0;
    std::vector<char> outer_;
};

}  // namespace tessaline
