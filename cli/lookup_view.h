// Pieces of the lookup view that are worth checking on their own.
#pragma once

#include <string>

#include "core/model/records.h"

namespace tessaline {

// "Borrow:      ETB (Easy to Borrow)" and its siblings, from the instrument's additionalFields.
std::string borrow_line(const Instrument& instrument);

}  // namespace tessaline
