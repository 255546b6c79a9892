#include "dncd/state_poll.h"

#include "dncd/times.h"
#include "nccmd/nc_commands.h"
#include "nccmd/result_explained.h"
#include "nccmd/result_texts.h"

namespace dncd {

// Sends one state query to the machine's device id over an open line session and builds a
// MachineState from the answer. Any reply, even an exception code, counts as online; the abnormal
// code is read from the record only when the code is 0.
MachineState QueryState(LineSession &line, const Machine &machine) {
    uint8_t record[nccmd::kStateBufferSize] = {};
    size_t length = 0;
    const uint8_t code = nccmd::NcSystemInfoState(line.Session(), static_cast<uint8_t>(machine.deviceId), record, sizeof record, &length);
    MachineState state;
    state.checked = NowIso();
    // An exception answer is an answer: the controller is there.
    state.online = !nccmd::AnswerLost(code);
    if (code == 0) {
        const int32_t abnormal = nccmd::AbnormalCode(record, length);
        state.abnormalCode = abnormal;
        if (abnormal != 0) state.abnormalText = nccmd::DncAbnormalText(abnormal);
    }
    return state;
}

}  // namespace dncd
