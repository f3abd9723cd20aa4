#ifndef NOMINMAX
#define NOMINMAX
#endif
// shellapi.h needs windows.h's types first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "cli/arguments.h"
#include "core/config/windows_text.h"

namespace tessaline {

CommandArguments::CommandArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            // An argument that is not valid UTF-16 keeps its ANSI form.
            auto text = wide_to_utf8(wide[i]);
            texts_.push_back(text ? std::move(*text) : (i < argc ? argv[i] : ""));
        }
        ::LocalFree(wide);
    } else {
        texts_.assign(argv, argv + argc);
    }
    for (const auto& text : texts_) pointers_.push_back(text.c_str());
}

}  // namespace tessaline
