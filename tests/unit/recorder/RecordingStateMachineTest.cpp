#include "recording/RecordingStateMachine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelto::test {
namespace {

using Phase = RecordingPhase;
using Event = RecordingEvent;

std::string describe(const std::optional<RecordingState>& state)
{
    if (!state)
        return "ignored";
    const char* phases[] = {"idle", "preparing", "recording"};
    return std::string(phases[static_cast<int>(state->phase)]) + (state->flushing ? "+flushing" : "");
}

TEST(RecordingStateMachine, EachEventMovesOnFromTheStatesWhereItApplies)
{
    const RecordingState idle{Phase::idle, false};
    const RecordingState flushing{Phase::idle, true};
    const RecordingState preparing{Phase::preparing, false};
    const RecordingState preparingWhileFlushing{Phase::preparing, true};
    const RecordingState recording{Phase::recording, false};
    const std::optional<RecordingState> ignored;
    struct Case {
        RecordingState from;
        Event event;
        std::optional<RecordingState> to;
    };
    const Case cases[] = {
        // A start begins only from idle; a flush of the previous recording goes on through the
        // permission wait and ends when the start proper begins.
        {idle, Event::start, preparing},
        {flushing, Event::start, preparing},
        {preparing, Event::start, ignored},
        {recording, Event::start, ignored},
        {idle, Event::waitForPermission, preparing},
        {flushing, Event::waitForPermission, preparingWhileFlushing},
        {recording, Event::waitForPermission, ignored},
        {preparingWhileFlushing, Event::permissionAnswered, flushing},
        {preparing, Event::permissionAnswered, idle},
        {idle, Event::permissionAnswered, ignored},
        // The microphone runs: recording.
        {preparing, Event::microphoneReady, recording},
        {idle, Event::microphoneReady, ignored},
        {recording, Event::microphoneReady, ignored},
        // A stop applies only while recording, and awaits the final text.
        {recording, Event::stop, flushing},
        {preparing, Event::stop, ignored},
        {idle, Event::stop, ignored},
        {flushing, Event::stop, ignored},
        {flushing, Event::finalTextDelivered, idle},
        {preparingWhileFlushing, Event::finalTextDelivered, preparing},
        {idle, Event::finalTextDelivered, ignored},
        {recording, Event::finalTextDelivered, ignored},
        // The one reconnection goes back to preparing.
        {recording, Event::reconnect, preparing},
        // Cancel, failure and a new audio route end everything, from anywhere.
        {recording, Event::end, idle},
        {preparingWhileFlushing, Event::end, idle},
        {flushing, Event::end, idle},
        {idle, Event::end, idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.from) + " + event " + std::to_string(static_cast<int>(c.event)));
        EXPECT_EQ(describe(nextRecordingState(c.from, c.event)), describe(c.to));
    }
}

} // namespace
} // namespace kelto::test
