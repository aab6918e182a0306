// Accuracy needs a trained model, which is not part of the test data: this program runs only
// where KELTO_WHISPER_MODEL_DIR names a folder holding one, and is counted skipped elsewhere.
#include "Skip.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "unit/whisper_engine/WavFile.h"
#include "whisper/WhisperEngine.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Runs a recording through the real engine and looks for two known phrases in the result. A
// missing model, recording or voice-activity model counts as a skip; once all are there, an error
// or a missing answer is a failure.
TEST(WhisperAccuracy, ARealModelWritesTheWordsOfJfk)
{
    const QByteArray dir = qgetenv("KELTO_WHISPER_MODEL_DIR");
    QString model;
    // The first file that exists wins, so with several models in the folder the base one is used.
    for (const char* name :
         {"ggml-base.en-q5_1.bin", "ggml-small.en-q5_1.bin", "ggml-medium.en-q5_0.bin", "ggml-large-v3-turbo-q5_0.bin",
          "ggml-large-v3-turbo-q8_0.bin", "ggml-large-v3-turbo.bin"}) {
        const QString candidate = QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name));
        // An empty path would make QDir look in the working directory, so an unset variable must
        // be ruled out before a file found there can count.
        if (!dir.isEmpty() && QFile::exists(candidate)) {
            model = candidate;
            break;
        }
    }
    if (model.isEmpty())
        KELTO_SKIP_WITHOUT(Need::whisperModel) << "not run: set KELTO_WHISPER_MODEL_DIR to a folder holding a real "
                                                  "Whisper model (e.g. ggml-base.en-q5_1.bin)";
    const QString jfkPath = testDataFile(QStringLiteral("fixtures/jfk.wav"));
    if (jfkPath.isEmpty() ||
        WhisperRuntime::findResource(WhisperRuntime::defaultResourceDirectories(), QStringLiteral("ggml-silero-v5.1.2"),
                                     QStringLiteral("bin"))
            .isEmpty())
        KELTO_SKIP_WITHOUT(Need::testData)
            << "not run: jfk.wav or the voice-activity model is missing (run scripts/setup.sh)";
    auto wav = readMonoWav16(jfkPath);
    ASSERT_TRUE(wav);
    // The samples are moved, not copied, into shared read-only storage, which is only valid after
    // the check above.
    const auto jfk = std::make_shared<const std::vector<float>>(std::move(*wav));

    VirtualScheduler clock;
    WhisperEngine engine(clock);
    // Stays empty until the callback runs, which is how the wait below tells "no answer yet" from
    // an answer that is an error.
    std::optional<WhisperResult<QString>> text;
    engine.transcribe(jfk, model, QStringLiteral("en"), std::make_shared<WhisperCancellation>(), std::nullopt,
                      DecodePurpose::Committing, [&](WhisperResult<QString> r) { text.emplace(std::move(r)); });
    // A real model on a loaded machine: twice the shared deadline for the whole decode.
    ASSERT_TRUE(clock.runUntil([&] { return text.has_value(); }, 2 * kEventDeadlineMs)) << "the engine did not answer";
    ASSERT_TRUE(text->ok()) << text->error().message().toStdString();
    // Punctuation and case vary between models, so only a to z and spaces are kept: "Ask not,
    // what" becomes "ask not what".
    const QString words = text->value().toLower().remove(QRegularExpression(QStringLiteral("[^a-z ]")));
    EXPECT_TRUE(words.contains(QStringLiteral("ask not what your country can do for you")))
        << text->value().toStdString();
    // The halves are searched separately because a dash without spaces between them would vanish
    // and join two words, as in "youask".
    EXPECT_TRUE(words.contains(QStringLiteral("what you can do for your country"))) << text->value().toStdString();
}

} // namespace
} // namespace kelto::test
