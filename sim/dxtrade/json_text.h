// Small JSON text helpers for the simulator: quoting strings and building compact objects.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::sim {

// A JSON string literal for `text`. Control characters are escaped; bytes that are not valid
// UTF-8 are written as \u00XX so every recorded line stays parseable.
std::string json_quote(std::string_view text);

// Builds a compact JSON object from members whose values are already JSON text.
class JsonObject {
  public:
    JsonObject& raw(std::string_view name, std::string_view json_value);
    JsonObject& str(std::string_view name, std::string_view text);
    JsonObject& num(std::string_view name, long long value);
    JsonObject& boolean(std::string_view name, bool value);
    std::string done() const { return text_ + "}"; }

  private:
    std::string text_ = "{";
    bool first_ = true;
};

// A JSON array of [name, value] pairs, e.g. headers in their received order.
std::string json_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tessaline::sim
