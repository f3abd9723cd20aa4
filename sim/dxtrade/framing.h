// Atmosphere framing of push messages (the client asked for X-Atmosphere-TrackMessageSize):
// every message is preceded by its length in UTF-16 code units and a vertical bar.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::sim {

// "len|message"
std::string atmosphere_unit(std::string_view message);

// The first frame of a channel: the tracking id as its own unit, closed with a bar.
std::string tracking_frame(std::string_view tracking_id);

// The n-th garbage piece (cycling through a fixed list): texts that are not push envelopes, or
// envelopes that must not change anything, for clients that have to skip them.
struct GarbagePiece {
    std::string text;
    bool own_frame;  // sent as a WebSocket message of its own, else glued before a message
};
GarbagePiece garbage_piece(std::size_t n);

}  // namespace tessaline::sim
