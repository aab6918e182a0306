/*
 * Computes the state that follows an event and keeps none itself. An event that does not fit the
 * current phase or flush yields nothing, while reconnect and end are accepted in every state. A
 * plain run goes from idle to preparing to recording, then to idle with flushing set until the
 * final text clears it.
 */
#include "recording/RecordingStateMachine.h"

namespace kelto {

std::optional<RecordingState> nextRecordingState(RecordingState state, RecordingEvent event)
{
    using Phase = RecordingPhase;
    switch (event) {
    case RecordingEvent::waitForPermission:
        if (state.phase != Phase::idle)
            return std::nullopt;
        // The earlier recording's flush survives the wait: {idle, true} becomes {preparing, true},
        // and only a later start drops it.
        return RecordingState{Phase::preparing, state.flushing};
    case RecordingEvent::permissionAnswered:
        if (state.phase != Phase::preparing)
            return std::nullopt;
        return RecordingState{Phase::idle, state.flushing};
    case RecordingEvent::start:
        if (state.phase != Phase::idle)
            return std::nullopt;
        return RecordingState{Phase::preparing, false};
    case RecordingEvent::microphoneReady:
        if (state.phase != Phase::preparing)
            return std::nullopt;
        return RecordingState{Phase::recording, state.flushing};
    case RecordingEvent::stop:
        if (state.phase != Phase::recording)
            return std::nullopt;
        return RecordingState{Phase::idle, true};
    case RecordingEvent::finalTextDelivered:
        if (!state.flushing)
            return std::nullopt;
        return RecordingState{state.phase, false};
    case RecordingEvent::reconnect:
        return RecordingState{Phase::preparing, state.flushing};
    case RecordingEvent::end:
        return RecordingState{};
    }
    return std::nullopt;
}

} // namespace kelto
