#include "models/ByteCountFormat.h"
#include "models/WhisperModel.h"

#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kelto;

namespace {

TEST(WhisperModelCatalogue, HoldsTheSixEntriesInOrder)
{
    struct Row {
        const char* id;
        const char* name;
        bool englishOnly;
        qint64 bytes;
        const char* sha256;
    };
    const Row expected[] = {
        {"ggml-base.en-q5_1", "Base \u00b7 smallest download", true, 59721011,
         "4baf70dd0d7c4247ba2b81fafd9c01005ac77c2f9ef064e00dcf195d0e2fdd2f"},
        {"ggml-small.en-q5_1", "Small \u00b7 balanced", true, 190098681,
         "bfdff4894dcb76bbf647d56263ea2a96645423f1669176f4844a1bf8e478ad30"},
        {"ggml-medium.en-q5_0", "Medium \u00b7 larger model", true, 539225533,
         "76733e26ad8fe1c7a5bf7531a9d41917b2adc0f20f2e4f5531688a8c6cd88eb0"},
        {"ggml-large-v3-turbo-q5_0", "Turbo \u00b7 compact (5-bit)", false, 574041195,
         "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"},
        {"ggml-large-v3-turbo-q8_0", "Turbo \u00b7 higher precision (8-bit)", false, 874188075,
         "317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1"},
        {"ggml-large-v3-turbo", "Turbo \u00b7 standard (16-bit)", false, 1624555275,
         "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69"},
    };
    const auto& all = WhisperModel::all();
    ASSERT_EQ(all.size(), std::size(expected));
    const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(all[i].id, QString::fromUtf8(expected[i].id));
        EXPECT_EQ(all[i].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(all[i].englishOnly, expected[i].englishOnly);
        EXPECT_EQ(all[i].bytes, expected[i].bytes);
        EXPECT_EQ(all[i].sha256, QString::fromUtf8(expected[i].sha256));
        EXPECT_TRUE(hex64.match(all[i].sha256).hasMatch());
        EXPECT_TRUE(isSafeModelId(all[i].id));
    }
}

TEST(WhisperModelCatalogue, UrlIsThePinnedBaseFollowedByIdAndBin)
{
    const WhisperModel& turbo = WhisperModel::all().back();
    EXPECT_EQ(turbo.url(WhisperModel::defaultBaseUrl()),
              QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/"
                             "5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo.bin"));
    EXPECT_EQ(turbo.fileName(), QStringLiteral("ggml-large-v3-turbo.bin"));
    EXPECT_EQ(turbo.markerFileName(), QStringLiteral("ggml-large-v3-turbo.verified"));
    EXPECT_EQ(turbo.resumeFileName(), QStringLiteral("ggml-large-v3-turbo.resume"));
}

TEST(WhisperModelCatalogue, LookupIsExactAndCaseSensitive)
{
    struct Case {
        const char* id;
        bool found;
    };
    const Case cases[] = {{"ggml-small.en-q5_1", true},  {"ggml-large-v3-turbo", true}, {"apple", false}, {"", false},
                          {"GGML-SMALL.EN-Q5_1", false}, {"ggml-small.en-q5_1 ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto model = WhisperModel::find(QString::fromUtf8(c.id));
        EXPECT_EQ(model.has_value(), c.found);
        if (model) {
            EXPECT_EQ(model->id, QString::fromUtf8(c.id));
        }
    }
}

TEST(WhisperModelCatalogue, GroupsKeepCatalogueOrder)
{
    QStringList english, multilingual;
    for (const WhisperModel& m : WhisperModel::all())
        (m.englishOnly ? english : multilingual) << m.id;
    EXPECT_EQ(english, (QStringList{"ggml-base.en-q5_1", "ggml-small.en-q5_1", "ggml-medium.en-q5_0"}));
    EXPECT_EQ(multilingual,
              (QStringList{"ggml-large-v3-turbo-q5_0", "ggml-large-v3-turbo-q8_0", "ggml-large-v3-turbo"}));
}

TEST(WhisperModelBaseUrl, OverrideIsHttpsOrPlainHttpToLoopbackOnly)
{
    struct Case {
        const char* value;
        const char* accepted; // nullptr: refused
    };
    const Case cases[] = {
        {"https://models.example.org/whisper", "https://models.example.org/whisper/"},
        {"https://models.example.org/whisper/", "https://models.example.org/whisper/"},
        {"http://127.0.0.1:8080/files/", "http://127.0.0.1:8080/files/"},
        {"http://127.3.4.5:81/", "http://127.3.4.5:81/"},
        {"http://localhost:9000", "http://localhost:9000/"},
        {"http://[::1]:9000/m/", "http://[::1]:9000/m/"},
        {"http://models.example.org/", nullptr},
        {"http://10.0.0.1/", nullptr},
        {"http://127.0.0.1.example.org/", nullptr},
        {"ftp://127.0.0.1/", nullptr},
        {"file:///tmp/models/", nullptr},
        {"https://example.org/m/?token=1", nullptr},
        {"https://user:secret@example.org/m/", nullptr},
        {"not a url", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QString reason;
        const auto accepted = WhisperModel::acceptedBaseUrlOverride(QString::fromUtf8(c.value), &reason);
        if (c.accepted) {
            ASSERT_TRUE(accepted.has_value()) << reason.toStdString();
            EXPECT_EQ(*accepted, QString::fromUtf8(c.accepted));
        } else {
            EXPECT_FALSE(accepted.has_value());
            EXPECT_FALSE(reason.isEmpty());
        }
    }
}

TEST(ByteCountFormat, DecimalUnitsAsAFileManagerShowsThem)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        qint64 bytes;
        const char* text;
    };
    const Case cases[] = {
        {59721011, "59.7 MB"},   {190098681, "190.1 MB"}, {539225533, "539.2 MB"}, {574041195, "574 MB"},
        {874188075, "874.2 MB"}, {1624555275, "1.62 GB"}, {0, "Zero KB"},          {1, "1 byte"},
        {999, "999 bytes"},      {1000, "1 KB"},          {999499, "999 KB"},      {999999, "1 MB"},
        {1000000, "1 MB"},       {2500000000, "2.5 GB"},  {3000000000000, "3 TB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDecimalByteCount(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    QLocale::setDefault(QLocale::system());
}

} // namespace
