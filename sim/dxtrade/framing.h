// Atmosphere framing of push messages (the client asked for X-Atmosphere-TrackMessageSize):
// every message is preceded by its length in UTF-16 code units and a vertical bar.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::sim {

// "len|message"
std::string atmosphere_unit(std::string_view message);

// The message that opens a channel: the tracking id alone, or, as real servers send it, the
// tracking id followed by more bar-separated fields ("<id>|0||").
std::string handshake_message(std::string_view tracking_id, bool with_fields);

// The first frame of a channel: "36|<id>|" (the id as its own unit, closed with a bar), or
// "40|<id>|0||" with the fields.
std::string tracking_frame(std::string_view tracking_id, bool with_fields);

// A complete unmasked server-to-client WebSocket text frame (FIN set) carrying `payload`.
std::string raw_text_frame(std::string_view payload);

// The n-th garbage piece (cycling through a fixed list): texts that are not push envelopes, or
// envelopes that must not change anything, for clients that have to skip them.
struct GarbagePiece {
    std::string text;
    bool own_frame;  // sent as a WebSocket message of its own, else glued before a message
};
GarbagePiece garbage_piece(std::size_t n);

}  // namespace tessaline::sim
