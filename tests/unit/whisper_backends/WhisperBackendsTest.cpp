// Which whisper.cpp backends are loaded, and when: the processor variant that suits this
// processor at the first computation, the Vulkan backend (and with it the drivers) only when a
// model is about to load. The order of the tests matters: each process loads a backend once.
#include "Skip.h"
#include "TestEnvironment.h"

#include "whisper/WhisperBackends.h"
#include "whisper/WhisperRuntime.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <iostream>

namespace kelto::test {
namespace {

// The libraries this process has mapped whose file name contains `part`.
bool mapped(const char* part)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(part);
}

bool processorHas(const char* flag)
{
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    return QString::fromLatin1(info.readAll())
        .contains(QRegularExpression(QStringLiteral("\\bflags\\s*:.*\\b%1\\b").arg(QLatin1String(flag))));
}

TEST(WhisperBackends, VariantNamesAndTheBestScore)
{
    struct Name {
        const char* file;
        const char* variant;
    };
    for (const Name& n : {Name{"libggml-cpu-haswell.so", "haswell"}, Name{"libggml-cpu-sse42.so", "sse42"},
                          Name{"libggml-cpu-x64.so", "x64"}, Name{"libggml-cpu.so", "cpu"}})
        EXPECT_EQ(WhisperBackends::variantOfLibrary(QLatin1String(n.file)), QLatin1String(n.variant));

    struct Scores {
        std::vector<int> scores;
        std::optional<int> best;
    };
    for (const Scores& c : {Scores{{}, std::nullopt}, Scores{{0, 0}, std::nullopt}, Scores{{0, 3, 9, 2}, 2},
                            Scores{{5, 5}, 0}, Scores{{0, 1}, 1}}) {
        SCOPED_TRACE(testing::PrintToString(c.scores));
        EXPECT_EQ(WhisperBackends::bestScore(c.scores), c.best);
    }
}

TEST(WhisperBackends, NothingIsLoadedBeforeWhisperComputes)
{
    if (!WhisperBackends::loadable())
        KELTO_SKIP_WITHOUT(Need::loadableBackends) << "not run: this whisper.cpp build has its backends linked in";
    EXPECT_TRUE(WhisperBackends::processorVariant().isEmpty());
    EXPECT_FALSE(mapped("libggml-cpu"));
    EXPECT_FALSE(mapped("libvulkan"));
    EXPECT_FALSE(WhisperRuntime::isKnownLanguage(QStringLiteral("xx")));
    EXPECT_FALSE(mapped("libggml-cpu"));
}

TEST(WhisperBackends, SpeechDetectionLoadsTheProcessorVariantAndVulkanWaitsForAModel)
{
    const QString model = testDataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
    WhisperRuntime runtime(WhisperRuntime::defaultResourceDirectories());
    if (model.isEmpty() || !runtime.speechRange(std::vector<float>(16000, 0.0f)).ok())
        KELTO_SKIP_WITHOUT(Need::testData)
            << "not run: the test model or the voice-activity model is missing (run scripts/setup.sh)";

    // The variant suits this processor: it uses AVX2 exactly when the processor has it.
    const QString variant = WhisperBackends::processorVariant();
    const QStringList features = WhisperBackends::processorFeatures();
    std::cerr << "processor variant: " << variant.toStdString() << " (" << features.join(' ').toStdString() << ")\n";
    EXPECT_FALSE(variant.isEmpty());
    if (WhisperBackends::loadable()) {
        EXPECT_EQ(features.contains(QStringLiteral("AVX2")), processorHas("avx2")) << features.join(' ').toStdString();
        EXPECT_TRUE(mapped(qPrintable(QStringLiteral("libggml-cpu-%1.so").arg(variant))));
        EXPECT_EQ(WhisperBackends::directory(), QFileInfo(WhisperBackends::directory()).canonicalFilePath());
        // Speech detection runs on the processor: the graphics stack stays out of memory.
        EXPECT_FALSE(WhisperBackends::graphicsLoaded());
        EXPECT_FALSE(mapped("libggml-vulkan"));
        EXPECT_FALSE(mapped("libvulkan"));
    }

    // A model about to load on the preferred road probes the graphics devices.
    ASSERT_EQ(runtime.prepare(model), std::nullopt);
    if (WhisperBackends::loadable()) {
        EXPECT_TRUE(WhisperBackends::graphicsLoaded());
        EXPECT_TRUE(mapped("libggml-vulkan"));
    }
    runtime.unload();
}

} // namespace
} // namespace kelto::test
