#pragma once

#include "cli/components/stopwatch.hpp"

namespace tavro::cli {

// Which screen instance started a piece of background work. Every message that reports
// such work carries it back in `origin`, and a screen acts only on its own: the root
// hands a result to whichever screen is current, and that may be a newer instance of the
// same screen (left with esc and opened again) that never asked for it.
using Origin = int;

// A new origin, unique in the process and never 0; drawn from the identity counter the
// stopwatches use, so there is still one such counter.
inline Origin NewOrigin() { return nextID(); }

}  // namespace tavro::cli
