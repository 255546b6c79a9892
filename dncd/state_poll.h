// The state query of an idle line's machines: online or not, and the
// controller's abnormal state.
#pragma once

#include "dncd/line_session.h"
#include "dncd/live.h"
#include "dncd/model.h"

namespace dncd {

// Asks `machine` for its state record over `line` (opened for it). A
// controller that answers at all is online; its record's AbnormalCode is
// its state. `checked` is stamped now.
MachineState QueryState(LineSession &line, const Machine &machine);

}  // namespace dncd
