// The configuration reader on arbitrary TOML text with a credential written into it: reading
// must never crash, and a failed read must never show any four bytes in a row of the credential
// (bytes that the rest of the text also holds do not count: the message may quote those).
//
// Input: one byte choosing how the credential line is written, one byte choosing where it goes
// (as a fraction of the rest), then the text around it.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "core/config/config.h"

namespace {

// Starting like "false", a bare value sends the parser after that word, and its message then
// quotes the bytes read up to the first difference ("saw 'falZ'").
constexpr std::string_view k_secret = "falZq7Vw9Kx3Jm5";

// "@" stands for the secret.
constexpr std::string_view k_lines[] = {
    "password = @",
    "password = \"@\"",
    "password = '@'",
    "password = \"\"\"@\"\"\"",
    "password = '''@'''",
    "password = \"@",
    "password = '@",
    "password = \"\"\"@",
    "password = \"\"\"\n@",
    "password = '''\n@",
    "password = \"\\@\"",
    "password = \"@\\q\"",
    "password = @ # comment",
    "password = 1@",
    "password = 't@",
    "password = [@]",
    "password = [\"@\"",
    "password = { x = @ }",
    "password = \"@\" trailing",
    "password == @",
    "username = @",
    "username = \"@",
    "Password = @",
    "\"password\" = @",
    "'password' = @",
    "broker.password = @",
    "broker . password = @",
    "broker = { base_url = \"u\", password = @ }",
    "broker = { password = \"@",
};

std::string credential_line(std::string_view pattern) {
    std::string line;
    for (const char c : pattern) {
        if (c == '@') {
            line.append(k_secret);
        } else {
            line.push_back(c);
        }
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string_view pattern = k_lines[data[0] % std::size(k_lines)];
    const std::size_t split = rest.size() * data[1] / 255;
    const std::string_view before = rest.substr(0, split);
    const std::string_view after = rest.substr(split);

    std::string text(before);
    text += '\n';
    text += credential_line(pattern);
    text += '\n';
    text.append(after);

    const auto parsed = tessaline::parse_config(text);
    if (parsed) return 0;
    const std::string& error = parsed.error();
    for (std::size_t i = 0; i + 4 <= k_secret.size(); ++i) {
        const std::string_view piece = k_secret.substr(i, 4);
        if (error.find(piece) != std::string::npos && before.find(piece) == std::string::npos &&
            after.find(piece) == std::string::npos) {
            std::fprintf(stderr, "credential shown in the error: %s\n", error.c_str());
            std::abort();
        }
    }
    return 0;
}
