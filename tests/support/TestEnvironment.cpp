/*
 * Gives a test process folders of its own, finds its input files and prepares the environment of
 * servers it starts. isolateUserFolders() has to come first: it sets g_root, and until then
 * makeTempDir() would build its paths directly under "/". It must also precede any code that reads
 * the XDG variables.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cstdlib>

namespace kelto::test {

namespace {
QString g_root;
} // namespace

void isolateUserFolders()
{
    // The random part keeps test programs that run at the same time out of each other's folders.
    QString base = QDir::tempPath() + QStringLiteral("/kelto-test-") + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(base);
    g_root = base;
    const char* names[][2] = {{"XDG_CONFIG_HOME", "config"},
                              {"XDG_DATA_HOME", "data"},
                              {"XDG_CACHE_HOME", "cache"},
                              {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [var, dir] : names) {
        const QString path = base + QLatin1Char('/') + QLatin1String(dir);
        QDir().mkpath(path);
        // Owner-only access, as the XDG base directory specification demands of the runtime
        // folder.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Being set is enough, even to an empty value: the inherited runtime folder then stays in
        // use, though the fresh one has been created.
        if (qstrcmp(var, "XDG_RUNTIME_DIR") == 0 && qEnvironmentVariableIsSet("KELTO_KEEP_RUNTIME_DIR"))
            continue;
        qputenv(var, path.toLocal8Bit());
    }
}

QProcessEnvironment privateServerEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    return env;
}

QString testDataFile(const QString& relativePath)
{
    const QString candidates[] = {QStringLiteral(KELTO_TEST_DATA_DIR) + QLatin1Char('/') + relativePath,
                                  QStringLiteral(KELTO_SHARED_DIR) + QLatin1Char('/') + relativePath};
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile())
            return QFileInfo(c).absoluteFilePath();
    return {};
}

QString makeTempDir(const QString& name)
{
    const QString path =
        g_root + QStringLiteral("/") + name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(path);
    return path;
}

} // namespace kelto::test
