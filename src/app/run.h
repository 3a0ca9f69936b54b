#pragma once

#include "app/flags.h"

namespace app {

// The whole run after the flags are parsed; returns the exit status of a normal end.
// Fatal conditions end the process where they are found.
int run(const Flags& flags);

}  // namespace app
