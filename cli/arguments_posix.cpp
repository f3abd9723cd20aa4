/*
 * Copies argv into owned strings and exposes pointers to them, unchanged.
 */
#include "cli/arguments.h"

namespace tessaline {

CommandArguments::CommandArguments(int argc, char** argv) : texts_(argv, argv + argc) {
    for (const auto& text : texts_) pointers_.push_back(text.c_str());
}

}  // namespace tessaline
