// Gzip bodies that decode to far more than they weigh, for tests of a client's size cap.
#pragma once

#include <cstddef>
#include <string>

namespace tessaline::sim {

// A gzip stream (RFC 1952) that decodes to `size` zero bytes; about a thousandth of that size.
// Each size is compressed once per process.
const std::string& gzip_zeros(std::size_t size);

}  // namespace tessaline::sim
