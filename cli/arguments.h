// The command line as UTF-8 texts. On Windows argv is in the ANSI code page, so the arguments
// are read again from the wide command line; elsewhere they are argv as it is.
#pragma once

#include <string>
#include <vector>

namespace tessaline {

class CommandArguments {
  public:
    CommandArguments(int argc, char** argv);
    int count() const { return static_cast<int>(pointers_.size()); }
    const char* const* values() const { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;
};

}  // namespace tessaline
