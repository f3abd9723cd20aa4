/*
 * Applies one push event to the account state as the ordered stream updates it expands into.
 */
#include <utility>

#include "core/dxtrade/push_decode.h"

namespace tessaline {

void apply_push_event(AccountState& state, PushEvent event) {
    for (StreamUpdate& update : to_updates(std::move(event))) state.apply(std::move(update));
}

}  // namespace tessaline
