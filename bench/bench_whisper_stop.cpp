// The wait between the stop and the final text, through a real streaming session and engine,
// with random-weight models of real size (RandomWhisperModel.h) decoding jfk.wav (11 s, speech
// to 10.55 s). Audio after the speech arrives in real time, 50 ms at a time, and the session's
// speech-end watch runs every 0.1 s, as in the application. Reported, each the fastest of the
// repeats, all from one run:
//   commit         the stop 0.7 s after the speech ended without the early commit: one detector
//                  pass and one committing decode (the reference of the ratios; the decode alone)
//   preview        one provisional decode of the same window
//   pause 0.7 s    the stop 0.7 s after the speech ended, with the early commit (early at: when
//                  it started, after the speech end); goal: what is left of one committing
//                  decode after the pause, plus 0.1 s
//   pause 0.3 s    the same for a stop 0.3 s after the speech ended (its text is compared with
//                  the same stop without the early commit)
//   mid-preview    the stop half-way through a provisional decode (the preview is aborted), and
//                  where its time goes: until the aborted preview answered, until the final
//                  detector pass answered, and the final decode itself
//   waiting        the same stop if it waited for the preview to end first
// and whether every road committed the same text as its reference. Then, per model, the whole
// of jfk.wav dictated in real time with ticks and watch as in the application, with and
// without the early commit: how many committing decodes the watch started and speech overtook,
// and the engine time they took. Before the models, the detector: from how much quiet after the
// speech its pass over audio closed by silence names the range the stop's pass finds, and what
// its passes cost.
// KELTO_BENCH_DICTATION_ONLY skips the stop table; KELTO_BENCH_TRACE lists the dictations'
// requests to the engine, in seconds from the stop.
//
// Environment: KELTO_BENCH_MODELS (default ggml-base.en-q5_1,ggml-small.en-q5_1; also
// ggml-tiny.en-q5_1, a random model of tiny.en's shape),
// KELTO_BENCH_MODEL_DIR, KELTO_BENCH_THREADS (default 8), KELTO_BENCH_REPEATS (default 3).

#include "../tests/unit/whisper_engine/WavFile.h"
#include "RandomWhisperModel.h"
#include "bench_whisper_support.h"
#include "whisper/WhisperEngine.h"
#include "whisper/WhisperStreamingSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using namespace kelto;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Run {
    double stopToText = 0;
    double earlyStart = -1; // seconds after the speech end, -1: none
    QString text;
    // A stop during a preview, seconds after the stop: the aborted preview answered, the final
    // detector pass answered, the final decode was asked for; and that decode's own time.
    double aborted = 0;
    double passed = 0;
    double decodeAsked = 0;
    double decodeTook = 0;
};

// Forwards to the engine and notes when each request was made and answered (on the main thread,
// as the session sees it).
class TimingRecognizer final : public WhisperRecognizer {
public:
    struct Event {
        bool decode = false;
        DecodePurpose purpose = DecodePurpose::Provisional;
        Clock::time_point asked;
        Clock::time_point answered;
        bool cancelled = false;
    };

    explicit TimingRecognizer(WhisperEngine& engine) : engine_(engine) {}

    void speechRange(Samples samples, RangeHandler done) override
    {
        const std::size_t index = note(false, DecodePurpose::Provisional);
        engine_.speechRange(std::move(samples),
                            [this, index, done = std::move(done)](WhisperResult<std::optional<SampleRange>> result) {
                                events[index].answered = Clock::now();
                                done(std::move(result));
                            });
    }

    void transcribe(Samples samples, const QString& modelPath, const QString& language,
                    std::shared_ptr<const WhisperCancellation> cancellation, std::optional<SampleRange> detectedSpeech,
                    DecodePurpose purpose, TextHandler done) override
    {
        const std::size_t index = note(true, purpose);
        engine_.transcribe(std::move(samples), modelPath, language, std::move(cancellation), detectedSpeech, purpose,
                           [this, index, done = std::move(done)](WhisperResult<QString> result) {
                               events[index].answered = Clock::now();
                               events[index].cancelled = !result.ok() && result.error().isCancellation();
                               done(std::move(result));
                           });
    }

    bool previewsDifferFromCommits() const override { return engine_.previewsDifferFromCommits(); }

    // The engine's time in each decode from `from` on: the decoder runs one at a time, so a
    // decode starts when it was asked for or when the one before it answered.
    std::vector<double> decodeTimes(std::size_t from) const
    {
        std::vector<double> times(events.size(), 0.0);
        Clock::time_point free{};
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (!events[i].decode)
                continue;
            const Clock::time_point start = std::max(events[i].asked, free);
            if (i >= from)
                times[i] = std::chrono::duration<double>(events[i].answered - start).count();
            free = events[i].answered;
        }
        return times;
    }

    std::vector<Event> events;

private:
    std::size_t note(bool decode, DecodePurpose purpose)
    {
        events.push_back({decode, purpose, Clock::now(), {}, false});
        return events.size() - 1;
    }

    WhisperEngine& engine_;
};

// The whole utterance dictated in real time.
struct Dictation {
    int commits = 0;   // committing decodes started before the stop
    int overtaken = 0; // of them, cancelled: speech went on
    double overtakenSeconds = 0;
    int previews = 0;
    int abortedPreviews = 0;
    double stopToText = 0;
    QString text;
};

class StopBench {
public:
    StopBench(bench::WaitingScheduler& scheduler, TimingRecognizer& recognizer, QString model,
              std::vector<float> speech, std::size_t speechEnd)
        : scheduler_(scheduler), recognizer_(recognizer), model_(std::move(model)), speech_(std::move(speech)),
          speechEnd_(speechEnd)
    {
    }

    // The stop `pause` seconds after the speech end.
    Run pauseThenStop(double pause, bool early)
    {
        Run run;
        QString committed;
        WhisperStreamingSession session(
            scheduler_, recognizer_, model_, QStringLiteral("en"),
            [&](const QString& text, bool commit) {
                if (commit)
                    committed += text;
            },
            [](const QString& message) { std::printf("failed: %s\n", qPrintable(message)); }, false);
        session.setEarlyCommit(early);
        const std::size_t first = recognizer_.events.size();
        std::size_t fed = append(session, 0, speechEnd_);
        const auto start = Clock::now();
        double nextWatch = 0.1;
        while (since(start) < pause) {
            scheduler_.runFor(std::min(0.05, pause - since(start)));
            fed = append(session, fed, speechEnd_ + static_cast<std::size_t>(since(start) * 16000));
            if (since(start) >= nextWatch) {
                session.watchSpeechEnd();
                nextWatch += 0.1;
            }
            if (run.earlyStart < 0 && session.hasEarlyCommit())
                run.earlyStart = since(start);
        }
        append(session, fed, speechEnd_ + static_cast<std::size_t>(pause * 16000));
        const std::size_t from = recognizer_.events.size();
        const auto stop = Clock::now();
        run.stopToText = finish(session);
        trace(first, stop);
        run.text = committed;
        const std::vector<double> took = recognizer_.decodeTimes(from);
        for (std::size_t i = from; i < recognizer_.events.size(); ++i)
            if (recognizer_.events[i].decode && recognizer_.events[i].purpose == DecodePurpose::Committing)
                run.decodeTook = took[i];
        return run;
    }

    // The stop `at` seconds into a provisional decode of the whole utterance; `wait` lets the
    // preview end first.
    Run stopDuringPreview(double at, bool wait)
    {
        Run run;
        QString committed;
        WhisperStreamingSession session(
            scheduler_, recognizer_, model_, QStringLiteral("en"),
            [&](const QString& text, bool commit) {
                if (commit)
                    committed += text;
            },
            [](const QString&) {}, false);
        session.setEarlyCommit(false);
        append(session, 0, speechEnd_ + 3200);
        session.poll();
        scheduler_.runFor(at);
        const std::size_t preview = recognizer_.events.size() - 1;
        const auto start = Clock::now();
        if (wait)
            scheduler_.runUntil([&] { return !session.isDecoding(); });
        const std::size_t from = recognizer_.events.size();
        finish(session);
        run.stopToText = since(start);
        run.text = committed;
        const auto after = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
        const std::vector<double> took = recognizer_.decodeTimes(from);
        run.aborted = after(recognizer_.events[preview].answered);
        for (std::size_t i = from; i < recognizer_.events.size(); ++i) {
            const auto& event = recognizer_.events[i];
            if (!event.decode) {
                run.passed = after(event.answered);
            } else if (event.purpose == DecodePurpose::Committing) {
                run.decodeAsked = after(event.asked);
                run.decodeTook = took[i];
            }
        }
        return run;
    }

    // One provisional decode of the utterance.
    double preview()
    {
        WhisperStreamingSession session(scheduler_, recognizer_, model_, QStringLiteral("en"), nullptr, nullptr, false);
        session.setEarlyCommit(false);
        append(session, 0, speechEnd_ + 3200);
        const auto start = Clock::now();
        session.poll();
        scheduler_.runUntil([&] { return !session.isDecoding(); });
        return since(start);
    }

    // The utterance in real time with a tick every 1.5 s and the watch every 0.1 s, and the stop
    // 0.7 s after its speech.
    Dictation dictate(bool early)
    {
        Dictation dictation;
        WhisperStreamingSession session(
            scheduler_, recognizer_, model_, QStringLiteral("en"),
            [&](const QString& text, bool commit) {
                if (commit)
                    dictation.text += text;
            },
            [](const QString& message) { std::printf("failed: %s\n", qPrintable(message)); }, false);
        session.setEarlyCommit(early);
        const std::size_t from = recognizer_.events.size();
        const double length = static_cast<double>(speechEnd_) / 16000 + 0.7;
        const auto start = Clock::now();
        std::size_t fed = 0;
        double nextWatch = 0.1;
        double nextTick = WhisperStreamingSession::kTickSeconds;
        while (since(start) < length) {
            scheduler_.runFor(std::min(0.05, length - since(start)));
            fed = append(session, fed, static_cast<std::size_t>(std::min(since(start), length) * 16000));
            if (since(start) >= nextTick) {
                if (!session.isDecoding())
                    session.poll();
                nextTick += WhisperStreamingSession::kTickSeconds;
            }
            if (since(start) >= nextWatch) {
                session.watchSpeechEnd();
                nextWatch += 0.1;
            }
        }
        append(session, fed, static_cast<std::size_t>(length * 16000));
        const std::size_t beforeStop = recognizer_.events.size();
        const auto stop = Clock::now();
        dictation.stopToText = finish(session);
        trace(from, stop);
        const std::vector<double> took = recognizer_.decodeTimes(from);
        for (std::size_t i = from; i < beforeStop; ++i) {
            const auto& event = recognizer_.events[i];
            if (!event.decode)
                continue;
            if (event.purpose == DecodePurpose::Provisional) {
                ++dictation.previews;
                dictation.abortedPreviews += event.cancelled ? 1 : 0;
            } else {
                ++dictation.commits;
                // Cancelled: the voice went on, or the stop needed another range.
                if (event.cancelled) {
                    ++dictation.overtaken;
                    dictation.overtakenSeconds += took[i];
                }
            }
        }
        return dictation;
    }

private:
    // With KELTO_BENCH_TRACE: the decodes since `from` (and the detector passes after the stop),
    // in seconds from the stop.
    void trace(std::size_t from, Clock::time_point stop) const
    {
        if (!qEnvironmentVariableIsSet("KELTO_BENCH_TRACE"))
            return;
        const auto at = [&](Clock::time_point t) { return std::chrono::duration<double>(t - stop).count(); };
        for (std::size_t i = from; i < recognizer_.events.size(); ++i) {
            const auto& e = recognizer_.events[i];
            if (!e.decode && e.asked < stop)
                continue;
            std::fprintf(stderr, "  %s asked %.2f answered %.2f%s\n",
                         !e.decode                                    ? "pass"
                             : e.purpose == DecodePurpose::Committing ? "committing decode"
                                                                      : "provisional decode",
                         at(e.asked), at(e.answered), e.cancelled ? " cancelled" : "");
        }
        std::fprintf(stderr, "\n");
    }

    std::size_t append(WhisperStreamingSession& session, std::size_t from, std::size_t to)
    {
        // The speech, then the quiet of the room.
        static const std::vector<float> quiet(16000, 0.0f);
        while (from < to) {
            const float* data = from < speech_.size() ? speech_.data() + from : quiet.data();
            const std::size_t available = from < speech_.size() ? speech_.size() - from : quiet.size();
            const int n = static_cast<int>(std::min({to - from, available, std::size_t{1024}}));
            session.audio().append(AudioBufferView{data, n, 1, 16000.0, true});
            from += static_cast<std::size_t>(n);
        }
        return from;
    }

    double finish(WhisperStreamingSession& session)
    {
        bool done = false;
        const auto start = Clock::now();
        session.finish([&](const OfflineRecognitionSession::FinishResult& result) {
            if (!result.ok())
                std::printf("finish failed\n");
            done = true;
        });
        scheduler_.runUntil([&] { return done; });
        return since(start);
    }

    bench::WaitingScheduler& scheduler_;
    TimingRecognizer& recognizer_;
    QString model_;
    std::vector<float> speech_;
    std::size_t speechEnd_;
};

std::optional<SampleRange> rangeOf(bench::WaitingScheduler& scheduler, WhisperEngine& engine,
                                   std::vector<float> samples, double* seconds = nullptr)
{
    std::optional<SampleRange> range;
    bool ranged = false;
    const auto start = Clock::now();
    engine.speechRange(std::make_shared<const std::vector<float>>(std::move(samples)), [&](auto r) {
        if (r.ok())
            range = r.value();
        ranged = true;
    });
    scheduler.runUntil([&] { return ranged; });
    if (seconds)
        *seconds = since(start);
    return range;
}

// The first `length` samples of the speech, then digital silence.
std::vector<float> heard(const std::vector<float>& speech, std::size_t length, std::size_t closing = 0)
{
    std::vector<float> samples(speech.begin(),
                               speech.begin() + static_cast<std::ptrdiff_t>(std::min(length, speech.size())));
    samples.resize(length + closing, 0.0f);
    return samples;
}

// From how much quiet after the speech end the watch's closed pass names the range that the
// stop's pass finds 0.7 s after it, and what the passes cost.
void detectorTable(bench::WaitingScheduler& scheduler, WhisperEngine& detector, const std::vector<float>& speech,
                   std::size_t speechEnd)
{
    const std::optional<SampleRange> final = rangeOf(scheduler, detector, heard(speech, speechEnd + 11200));
    std::printf("\nThe watch's pass (audio closed by %.1f s of silence) against the stop's pass 0.7 s after the "
                "speech end (%.2f s); times after the speech end:\n\n",
                WhisperStreamingSession::kClosingSilenceSamples / 16000.0, speechEnd / 16000.0);
    std::printf(
        "| quiet heard | closed pass: range end | the stop's range | starts the decode | open pass: range end |\n");
    std::printf("|---|---|---|---|---|\n");
    for (int ms = 0; ms <= 400; ms += 50) {
        const std::size_t length = speechEnd + static_cast<std::size_t>(ms) * 16;
        const auto closed =
            rangeOf(scheduler, detector, heard(speech, length, WhisperStreamingSession::kClosingSilenceSamples));
        const auto open = rangeOf(scheduler, detector, heard(speech, length));
        const auto after = [&](const std::optional<SampleRange>& r) {
            return r ? QString::number((static_cast<double>(r->end) - static_cast<double>(speechEnd)) / 16000, 'f', 3) +
                    QStringLiteral(" s")
                     : QStringLiteral("none");
        };
        std::printf("| %.2f s | %s | %s | %s | %s |\n", ms / 1000.0, qPrintable(after(closed)),
                    closed && final && *closed == *final ? "same" : "differs",
                    closed && closed->end < length ? "yes" : "no", qPrintable(after(open)));
    }
    double tail = 1e9, whole = 1e9, seconds = 0;
    for (int i = 0; i < 5; ++i) {
        std::vector<float> last(speech.begin() + static_cast<std::ptrdiff_t>(speechEnd - 24000),
                                speech.begin() + static_cast<std::ptrdiff_t>(speechEnd));
        last.resize(last.size() + WhisperStreamingSession::kClosingSilenceSamples, 0.0f);
        rangeOf(scheduler, detector, std::move(last), &seconds);
        tail = std::min(tail, seconds);
        rangeOf(scheduler, detector, heard(speech, speechEnd, WhisperStreamingSession::kClosingSilenceSamples),
                &seconds);
        whole = std::min(whole, seconds);
    }
    std::printf("\nOne detector pass: %.1f ms over the last 1.5 s, %.1f ms over the whole %.1f s (closed by "
                "silence, fastest of 5).\n\n",
                tail * 1000, whole * 1000, speechEnd / 16000.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString wav = bench::dataFile(QStringLiteral("fixtures/jfk.wav"));
    auto speech = wav.isEmpty() ? std::nullopt : test::readMonoWav16(wav);
    if (!speech) {
        std::printf("bench_whisper_stop: jfk.wav is missing (run scripts/setup.sh)\n");
        return 0;
    }
    QString folder = QString::fromLocal8Bit(qgetenv("KELTO_BENCH_MODEL_DIR"));
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../random-models");
    QDir().mkpath(folder);
    QString models = QString::fromLocal8Bit(qgetenv("KELTO_BENCH_MODELS"));
    if (models.isEmpty())
        models = QStringLiteral("ggml-base.en-q5_1,ggml-small.en-q5_1");
    const int threads = qEnvironmentVariableIntValue("KELTO_BENCH_THREADS") > 0
        ? qEnvironmentVariableIntValue("KELTO_BENCH_THREADS")
        : 8;
    const int repeats = qEnvironmentVariableIntValue("KELTO_BENCH_REPEATS") > 0
        ? qEnvironmentVariableIntValue("KELTO_BENCH_REPEATS")
        : 3;

    bench::WaitingScheduler scheduler;
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    std::size_t speechEnd = 0;
    {
        WhisperEngine detector(scheduler, WhisperRuntime::defaultResourceDirectories(),
                               WhisperRuntime::DevicePolicy::CpuOnly);
        const std::optional<SampleRange> range = rangeOf(scheduler, detector, *speech);
        if (!range) {
            std::printf("bench_whisper_stop: the detector found no speech in jfk.wav\n");
            return 0;
        }
        // The detector pads its speech end by 0.1 s: the speaker stopped that much earlier.
        speechEnd = range->end - 1600;
        detectorTable(scheduler, detector, *speech, speechEnd);
    }
    std::printf("| model | threads | commit (decode) | preview | pause 0.7 s (early at) | goal | pause 0.3 s (early "
                "at) | goal | "
                "mid-preview (aborted, pass, decode asked; decode) | ratio | waiting | ratio | same text |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    // Beside the catalogue, the tiny.en shape: the same road at a tenth of base.en's cost, for a
    // loaded machine.
    std::vector<bench::RandomModelShape> shapes = bench::catalogueShapes();
    shapes.insert(shapes.begin(), {"ggml-tiny.en-q5_1", 51864, 80, 384, 6, 4, 384, 6, 4, GGML_FTYPE_MOSTLY_Q5_1});
    std::vector<QString> dictations;
    for (const bench::RandomModelShape& shape : shapes) {
        if (!models.split(QLatin1Char(',')).contains(QLatin1String(shape.id)))
            continue;
        const QString model = bench::randomModel(shape, folder);
        if (model.isEmpty()) {
            std::printf("| %s | could not write the model in %s |\n", shape.id, qPrintable(folder));
            continue;
        }
        WhisperEngine engine(scheduler, WhisperRuntime::defaultResourceDirectories(),
                             WhisperRuntime::DevicePolicy::CpuOnly);
        // Random weights never end their text: the tokens a speaker produces in 11 s.
        engine.setDecodeLimits(threads, 33);
        TimingRecognizer recognizer(engine);
        StopBench bench(scheduler, recognizer, model, *speech, speechEnd);
        bench.pauseThenStop(0.0, false); // warm-up: loads the model and the detectors

        const auto progress = [&](const char* what, const Run& run) {
            std::fprintf(stderr, "%s %s: %.2f s\n", shape.id, what, run.stopToText);
        };
        if (!qEnvironmentVariableIsSet("KELTO_BENCH_DICTATION_ONLY")) {
            // The roads take turns, so that a change in the machine's load reaches all of them alike.
            double preview = 1e9;
            for (int i = 0; i < repeats; ++i)
                preview = std::min(preview, bench.preview());
            Run commit, pause, shortPause, shortReference, middle, waiting;
            for (Run* run : {&commit, &pause, &shortPause, &shortReference, &middle, &waiting})
                run->stopToText = 1e9;
            const auto keep = [](Run& best, Run run) {
                if (run.stopToText < best.stopToText)
                    best = std::move(run);
            };
            for (int i = 0; i < repeats; ++i) {
                keep(commit, bench.pauseThenStop(0.7, false));
                keep(pause, bench.pauseThenStop(0.7, true));
                keep(shortReference, bench.pauseThenStop(0.3, false));
                keep(shortPause, bench.pauseThenStop(0.3, true));
                keep(middle, bench.stopDuringPreview(preview / 2, false));
                keep(waiting, bench.stopDuringPreview(preview / 2, true));
            }
            progress("commit", commit);
            progress("pause 0.7 s", pause);
            progress("pause 0.3 s", shortPause);
            progress("mid-preview", middle);
            // Committed text within 0.1 s of what is left of one committing decode after the pause.
            const auto goal = [&](double pauseSeconds) {
                return std::max(0.0, commit.stopToText - pauseSeconds) + 0.1;
            };
            // The stop during the preview has less audio after the speech: it is compared with its own.
            const bool same =
                pause.text == commit.text && shortPause.text == shortReference.text && middle.text == waiting.text;
            const auto early = [](const Run& run) {
                return run.earlyStart < 0 ? QStringLiteral("not before the stop")
                                          : QString::number(run.earlyStart, 'f', 2) + QStringLiteral(" s");
            };
            std::printf("| %s | %d | %.2f s (%.2f s) | %.2f s | %.2f s (%s) | %.2f s | %.2f s (%s) | %.2f s | %.2f s "
                        "(%.2f, %.2f, "
                        "%.2f; %.2f s) | %.2f | %.2f s | %.2f | %s |\n",
                        shape.id, threads, commit.stopToText, commit.decodeTook, preview, pause.stopToText,
                        qPrintable(early(pause)), goal(0.7), shortPause.stopToText, qPrintable(early(shortPause)),
                        goal(0.3), middle.stopToText, middle.aborted, middle.passed, middle.decodeAsked,
                        middle.decodeTook, middle.stopToText / commit.stopToText, waiting.stopToText,
                        waiting.stopToText / commit.stopToText, same ? "yes" : "NO");
            std::fflush(stdout);
        }

        // Twice without the early commit: where a tick commits follows when the decoder is free, so
        // two runs may commit different stretches (and so differ in text) with the same rule.
        const Dictation plain = bench.dictate(false);
        const Dictation again = bench.dictate(false);
        const Dictation watched = bench.dictate(true);
        progress("dictation", Run{watched.stopToText, -1, {}});
        for (const auto& [name, d] :
             {std::pair{"off", plain}, std::pair{"off, again", again}, std::pair{"on", watched}}) {
            dictations.push_back(QString::asprintf("| %s | %s | %d | %d | %.2f s | %d (%d aborted) | %.2f s | %s |",
                                                   shape.id, name, d.commits, d.overtaken, d.overtakenSeconds,
                                                   d.previews, d.abortedPreviews, d.stopToText,
                                                   d.text == plain.text ? "yes" : "NO"));
        }
    }
    std::printf("\njfk.wav dictated in real time (ticks every 1.5 s, the watch every 0.1 s), the stop 0.7 s after "
                "the speech:\n\n");
    std::printf("| model | early commit | committing decodes | overtaken by speech | engine time in them | previews | "
                "stop → text | same text as the first |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const QString& row : dictations)
        std::printf("%s\n", qPrintable(row));
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    return 0;
}
