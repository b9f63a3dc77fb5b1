// A simulated unit at the real wire's pace: one 64-byte report per 1 ms USB frame in each direction, as a real
// unit's interrupt endpoints move them, so a demo or a trainee sees an update take as long as on the bench and
// the progress as it will look there. The unit is served paced (SimUnit_servePaced) on a thread of its own
// behind a socket, and the tool reaches it through the same fd report channel as a hidraw node.
#pragma once

#include "common_k27/ReportChannel.h"
#include "sim/SimUnit.h"

#include <memory>

// Environment variable that paces every simulated unit of the program (an image given on the command line, a
// virtual unit): "1" paces them; unset or any other value leaves them at full speed.
inline constexpr char kSimPaceVariable[] = "TORVANE_SIM_PACE";

// True when TORVANE_SIM_PACE is "1".
bool PacedUnit_wanted();

// Plugs unit in (as SimUnit_connect does) behind a paced wire of frames of frameMicros: the returned channel owns
// the serving thread and the socket; freeing it unplugs the unit and waits for the thread to end. Null when no
// socket pair or thread can be had.
std::unique_ptr<ReportChannel> PacedUnit_connect(const std::shared_ptr<SimUnit> &unit,
                                                 uint32_t frameMicros = kSimFrameMicros);

// The channel to unit: paced when PacedUnit_wanted(), else SimUnit_connect's.
std::unique_ptr<ReportChannel> PacedUnit_connectAsWanted(const std::shared_ptr<SimUnit> &unit);
