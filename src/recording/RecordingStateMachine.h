#pragma once

#include <optional>

namespace kelto {

// Where a recording stands. The phase is what the user sees (the pill and the menus follow
// isPreparingToRecord and isRecording); `flushing` says a stopped recording still waits for its
// final text. A new start may begin while the previous one flushes, until it gets past the
// permission wait.
enum class RecordingPhase { idle, preparing, recording };

struct RecordingState {
    RecordingPhase phase = RecordingPhase::idle;
    bool flushing = false;

    bool isRecording() const { return phase == RecordingPhase::recording; }
    bool isPreparingToRecord() const { return phase == RecordingPhase::preparing; }
    // Anything a cancel would end.
    bool isActive() const { return phase != RecordingPhase::idle || flushing; }
    friend bool operator==(const RecordingState&, const RecordingState&) = default;
};

// What moves a recording from one state to the next.
enum class RecordingEvent {
    // A start that must wait for the user's permission first.
    waitForPermission,
    // The permission request answered (the start then begins again, or fails).
    permissionAnswered,
    // A start with every permission: the previous recording's flush is abandoned.
    start,
    // The microphone of the current attempt runs.
    microphoneReady,
    // The user stopped: the final text is awaited.
    stop,
    // The final text went out.
    finalTextDelivered,
    // The microphone is reconnected once: back to preparing.
    reconnect,
    // Cancel, failure or a change of the audio route: everything ends.
    end,
};

// The state after `event`, or nothing when the event does not apply in `state` (the command is
// ignored). Pure.
std::optional<RecordingState> nextRecordingState(RecordingState state, RecordingEvent event);

} // namespace kelto
