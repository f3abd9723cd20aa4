// A small JSON writer that appends to a caller-owned std::string. Members and elements come
// out in the order the caller writes them. Compact by default; the pretty style puts every
// member and element on its own line with a two-space indent.
#pragma once

#include <cstdint>
#include <memory>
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

    // For writers of whole records: starts a value as string() does (separator, line break and
    // indentation) in a buffer of the writer's with room for `max_size` more bytes and returns
    // where they start. The caller writes one complete value there, nested `depth()` levels
    // deep, and hands its end to end_value, which appends the whole to the text.
    char* begin_value(std::size_t max_size);
    void end_value(const char* end);
    std::size_t depth() const { return depth_; }
    bool pretty() const { return pretty_; }

    std::string& buffer() { return out_; }

  private:
    // Makes room for `size` more bytes (the separator included) and returns where they start.
    char* grow(std::size_t size);
    // Cuts the text back to `end` after writing into room made by grow().
    void shrink_to(const char* end);
    // Room for the separator, line break and indentation before an element.
    std::size_t separator_size() const { return 2 + 2 * depth_; }
    // Writes what comes before an element (a key or a value in an array): a comma after an
    // earlier element and, in the pretty style, a line break and the indentation.
    char* separate(char* d);
    // separate() unless the value follows its key.
    char* before_value(char* d);
    // Closes the innermost object or array: in the pretty style a container with elements ends
    // on a line of its own.
    void end_container(char bracket);
    // A value of at most `size` bytes written by `write(char*) -> char*`.
    template <typename Write>
    void value(std::size_t size, Write write);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // Whether the innermost open container already holds an element; the flags of the
    // containers around it wait in outer_.
    bool has_items_ = false;
    std::size_t depth_ = 0;
    std::vector<char> outer_;
    // Where begin_value has records written.
    std::unique_ptr<char[]> scratch_;
    std::size_t scratch_size_ = 0;
};

}  // namespace tessaline
