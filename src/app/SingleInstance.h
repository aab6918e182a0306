#pragma once

#include <QString>

#include <optional>

namespace kelto {

// One running copy per user and application id: a lock file in $XDG_RUNTIME_DIR held with
// flock for the life of the process, holding the holder's PID.
class SingleInstance {
public:
    explicit SingleInstance(QString appId);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock. Returns nullopt when this process now holds it, or the PID of the running
    // copy (0 when it could not be read) when another process holds it.
    std::optional<qint64> acquire();

    QString lockFilePath() const { return path_; }

    // The line a duplicate prints before it exits.
    static QString duplicateMessage(qint64 otherPid);

private:
    QString path_;
    int fd_ = -1;
};

} // namespace kelto
