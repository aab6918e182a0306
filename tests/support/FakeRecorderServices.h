/*
 * Stands in for the model choice, the model loader and the offline recognition sessions a recorder
 * uses. Slow work never completes by itself: callbacks are queued until the test answers them, or
 * until a session is cancelled. Session state is shared between the factory and the session object
 * handed out, so a test can inspect it and call its handlers after the recorder has dropped the
 * session.
 */
#pragma once

#include "recording/ModelSelection.h"
#include "recording/OfflineEngine.h"

#include <QSet>

#include <atomic>
#include <vector>

namespace kelto::test {

// Holds the model choice in plain fields that the test edits directly. `selected`, `catalogue` and
// `installed` are independent, so a model can be selected without being installed.
class FakeModelSelection final : public ModelSelection {
public:
    QString selected = kSystemRecognizerModelID;
    std::vector<SelectedWhisperModel> catalogue{{QStringLiteral("base.en"), true}, {QStringLiteral("base"), false}};
    QSet<QString> installed;
    QString modelFolder = QStringLiteral("/models");
    bool sessionActive = false;
    int refreshCount = 0;

    void refresh() override { ++refreshCount; }
    QString selectedID() const override { return selected; }
    std::optional<SelectedWhisperModel> selectedModel() const override
    {
        // An id without a catalogue entry gives nullopt, so changing `selected` to a new model
        // also needs an entry here.
        for (const auto& model : catalogue)
            if (model.id == selected)
                return model;
        return std::nullopt;
    }
    bool isInstalled(const QString& modelID) const override { return installed.contains(modelID); }
    QString folder() const override { return modelFolder; }
    void setSessionActive(bool active) override { sessionActive = active; }
};

// Model preparation that waits for the test to answer.
class FakeModelPreparer final : public ModelEngine {
public:
    std::vector<QString> prepared;
    std::vector<std::function<void(std::optional<QString>)>> pending;
    int unloads = 0;

    void prepare(const QString& modelPath, std::function<void(std::optional<QString>)> done) override
    {
        prepared.push_back(modelPath);
        pending.push_back(std::move(done));
    }
    void unload() override { ++unloads; }
    void answer(std::optional<QString> error = std::nullopt)
    {
        // The queue is emptied before any callback runs. A callback that calls prepare() again
        // therefore waits for the next answer() and does not change the vector being looped over.
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& done : waiting)
            done(error);
    }
};

// Counts audio without keeping it: two buffers of 480 frames leave `buffers` at 2 and `frames` at
// 960. The counters are atomic so a test can read them while another thread appends, but they are
// updated one after the other, so a reader may briefly see a new buffer without its frames.
class FakeOfflineSink final : public OfflineAudioSink {
public:
    void append(const AudioBufferView& buffer) override
    {
        buffers.fetch_add(1);
        frames.fetch_add(buffer.frameCount);
    }
    std::atomic<int> buffers{0};
    std::atomic<long> frames{0};
};

// One scripted offline session; the test drives update/failed and answers finish.
struct FakeOfflineSessionState {
    QString model;
    QString language;
    OfflineRecognitionSession::UpdateHandler update;
    OfflineRecognitionSession::FailedHandler failed;
    FakeOfflineSink sink;
    bool cancelled = false;
    std::vector<OfflineRecognitionSession::FinishHandler> finishes;

    void answerFinish(const OfflineRecognitionSession::FinishResult& result = {})
    {
        // Taken out first, so a finish requested from inside a handler stays queued for the next
        // answer.
        auto waiting = std::move(finishes);
        finishes.clear();
        for (auto& done : waiting)
            done(result);
    }
};

class FakeOfflineSessionFactory final : public OfflineSessionFactory {
public:
    std::vector<std::shared_ptr<FakeOfflineSessionState>> sessions;

    std::unique_ptr<OfflineRecognitionSession> create(const QString& model, const QString& language,
                                                      OfflineRecognitionSession::UpdateHandler update,
                                                      OfflineRecognitionSession::FailedHandler failed) override
    {
        auto state = std::make_shared<FakeOfflineSessionState>();
        state->model = model;
        state->language = language;
        state->update = std::move(update);
        state->failed = std::move(failed);
        // This copy keeps the state, and the sink inside it, alive after the session object is
        // destroyed.
        sessions.push_back(state);
        return std::make_unique<Session>(state);
    }
    // Non-owning; the pointer stays good when more sessions are added, since the vector holds
    // shared pointers and not the states themselves.
    FakeOfflineSessionState* last() const { return sessions.empty() ? nullptr : sessions.back().get(); }

private:
    struct Session final : OfflineRecognitionSession {
        explicit Session(std::shared_ptr<FakeOfflineSessionState> state) : state(std::move(state)) {}
        OfflineAudioSink& audio() override { return state->sink; }
        void finish(FinishHandler done) override { state->finishes.push_back(std::move(done)); }
        // A pending finish still reports once, as cancelled.
        void cancel() override
        {
            state->cancelled = true;
            OfflineRecognitionSession::FinishResult cancelled;
            cancelled.cancelled = true;
            // Waiting finish handlers run inside cancel() itself. With none waiting only the flag
            // changes, and a finish() made afterwards is queued as usual.
            state->answerFinish(cancelled);
        }
        std::shared_ptr<FakeOfflineSessionState> state;
    };
};

} // namespace kelto::test
