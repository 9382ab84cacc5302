// `rilctl demo`: a scripted tour of the driver on the built-in simulator.
#pragma once

#include "tools/rilctl/session.h"

namespace rilctl {

// Runs the tour on a started session with the simulator (SessionOptions::simPin set). Every step prints its
// title, then the requests and notifications it causes. Returns 0 when every request was answered as
// expected (requests the driver does not build yet are counted and named, not failed), 1 otherwise.
int RunDemo(Session& session);

// The titles of the demo's steps, in order (tests look for each).
const char* const* DemoSteps(size_t* count);

}  // namespace rilctl
