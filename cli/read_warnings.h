// Telling the user, on standard error, that what a command shows may be incomplete because
// messages carrying that data could not be read.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "cli/exit_status.h"
#include "core/model/stream_update.h"
#include "core/state/message_tally.h"

namespace tessaline {

// "1 POSITIONS message could not be read (position quantity: expected a number); the positions
// shown may be incomplete" (without the "[warn] " of the text form).
std::string unreadable_warning(std::string_view type, const MessageTally& tally);

// Warns about every type in `tallies` that failed and carries one of the `shown` kinds: a
// "[warn] ..." line, or under --json the object {"warning", "type", "count", "error"}. Each type
// is warned about at most once per run, whichever call sees it first.
void warn_unreadable(const MessageTallies& tallies, std::initializer_list<AccountDataKind> shown,
                     ResultFormat format);

// Adds an update's failure to `tallies` (other updates are ignored): for commands that read
// the stream after the snapshot.
void note_unreadable(MessageTallies& tallies, const StreamUpdate& update);

}  // namespace tessaline
