/*
 * Supplies the fixed model catalogue and the base address that download URLs are built on. Lookups
 * by id go through find(), which hands out copies. The base address is settled on the first
 * modelBaseUrl() call: readBaseUrl() takes the environment override if acceptedBaseUrlOverride()
 * passes it, and otherwise falls back to the default. isSafeModelId() stands apart from this and
 * tests an id before it is used in a file name.
 */
#include "models/WhisperModel.h"

#include <QLoggingCategory>
#include <QStringList>
#include <QUrl>

namespace kelto {

namespace {

Q_LOGGING_CATEGORY(lcModels, KELTO_APP_ID ".Models")

const char* const kBaseUrlEnv = "KELTO_MODEL_BASE_URL";

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host == QLatin1String("::1"))
        return true;
    // 127.0.0.0/8, dotted quad only.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int n = part.toInt(&ok, 10);
        if (!ok || n < 0 || n > 255 || part.isEmpty() || part.size() > 3)
            return false;
    }
    return parts[0] == QLatin1String("127");
}

QString readBaseUrl()
{
    // A variable that is set but empty still goes through validation, fails it, and leaves a
    // warning before the default applies.
    if (!qEnvironmentVariableIsSet(kBaseUrlEnv))
        return WhisperModel::defaultBaseUrl();
    const QString value = qEnvironmentVariable(kBaseUrlEnv);
    QString reason;
    if (auto accepted = WhisperModel::acceptedBaseUrlOverride(value, &reason)) {
        qCInfo(lcModels) << "model base URL overridden:" << *accepted;
        return *accepted;
    }
    qCWarning(lcModels).noquote() << kBaseUrlEnv << "ignored:" << reason;
    return WhisperModel::defaultBaseUrl();
}

} // namespace

const std::vector<WhisperModel>& WhisperModel::all()
{
    // Built once on first use, so references to it stay valid until the program ends. The store
    // compares bytes and sha256 with the files on disk; changing either makes an already
    // downloaded model count as not installed.
    static const std::vector<WhisperModel> catalogue = {
        {QStringLiteral("ggml-base.en-q5_1"), QStringLiteral("Base \u00b7 smallest download"), true, 59721011,
         QStringLiteral("4baf70dd0d7c4247ba2b81fafd9c01005ac77c2f9ef064e00dcf195d0e2fdd2f")},
        {QStringLiteral("ggml-small.en-q5_1"), QStringLiteral("Small \u00b7 balanced"), true, 190098681,
         QStringLiteral("bfdff4894dcb76bbf647d56263ea2a96645423f1669176f4844a1bf8e478ad30")},
        {QStringLiteral("ggml-medium.en-q5_0"), QStringLiteral("Medium \u00b7 larger model"), true, 539225533,
         QStringLiteral("76733e26ad8fe1c7a5bf7531a9d41917b2adc0f20f2e4f5531688a8c6cd88eb0")},
        {QStringLiteral("ggml-large-v3-turbo-q5_0"), QStringLiteral("Turbo \u00b7 compact (5-bit)"), false, 574041195,
         QStringLiteral("394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2")},
        {QStringLiteral("ggml-large-v3-turbo-q8_0"), QStringLiteral("Turbo \u00b7 higher precision (8-bit)"), false,
         874188075, QStringLiteral("317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1")},
        {QStringLiteral("ggml-large-v3-turbo"), QStringLiteral("Turbo \u00b7 standard (16-bit)"), false, 1624555275,
         QStringLiteral("1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69")},
    };
    return catalogue;
}

std::optional<WhisperModel> WhisperModel::find(const QString& id) { return find(all(), id); }

// With duplicate ids the first entry wins.
std::optional<WhisperModel> WhisperModel::find(const std::vector<WhisperModel>& catalogue, const QString& id)
{
    for (const WhisperModel& model : catalogue)
        if (model.id == id)
            return model;
    return std::nullopt;
}

QString WhisperModel::defaultBaseUrl()
{
    return QStringLiteral(
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/");
}

QString WhisperModel::modelBaseUrl()
{
    // Later changes to the environment have no effect, because the first result is kept for the
    // life of the process.
    static const QString base = readBaseUrl();
    return base;
}

std::optional<QString> WhisperModel::acceptedBaseUrlOverride(const QString& value, QString* reason)
{
    // The reason is optional, and it is written only on refusal.
    auto refuse = [reason](const QString& why) -> std::optional<QString> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // Strict mode rejects malformed text instead of repairing it. Something like "models/whisper"
    // parses as a relative address and is caught by the empty host.
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return refuse(QStringLiteral("not an absolute URL"));
    if (!url.query().isEmpty() || !url.fragment().isEmpty() || !url.userInfo().isEmpty())
        return refuse(QStringLiteral("query, fragment and credentials are not allowed"));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        if (!isLoopbackHost(url.host()))
            return refuse(QStringLiteral("plain http is only allowed to a loopback host"));
    } else if (scheme != QLatin1String("https")) {
        return refuse(QStringLiteral("only https (or http to a loopback host) is allowed"));
    }
    QString text = url.toString(QUrl::FullyEncoded);
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return text;
}

// No separator is among the accepted characters, and the first one may not be a dot, so neither
// "../x" nor ".." passes. Since only ASCII is accepted, 128 characters are also 128 bytes, before
// a suffix such as ".verified" is added.
bool isSafeModelId(const QString& id)
{
    if (id.isEmpty() || id.size() > 128 || id.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
            u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace kelto
