/*
 * Produces gzip streams of all-zero data with zlib, compressing each requested size once and
 * keeping the result in a process-wide map, so the returned reference stays valid across later
 * calls.
 */
#include "sim/dxtrade/gzip_zeros.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

namespace tessaline::sim {

const std::string& gzip_zeros(std::size_t size) {
    // The simulator runs on one thread.
    static std::map<std::size_t, std::string> made;
    if (auto it = made.find(size); it != made.end()) return it->second;

    z_stream stream{};
    // Window bits 15 + 16: a gzip header and trailer around the deflate data.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // One 1 MiB zero buffer is fed again and again, so memory stays fixed however large the size.
    const std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(64 << 10);
    std::string compressed;
    std::size_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t piece = std::min(left, zeros.size());
        left -= piece;
        // The last piece, or an empty one when size is 0, is passed with Z_FINISH so that deflate
        // writes the trailer.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = const_cast<unsigned char*>(zeros.data());
        stream.avail_in = static_cast<uInt>(piece);
        // Drains output 64 KiB at a time until deflate leaves room in the buffer.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<const char*>(out.data()),
                              out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return made.emplace(size, std::move(compressed)).first->second;
}

}  // namespace tessaline::sim
