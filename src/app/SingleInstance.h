#pragma once

#include <QString>

namespace kelto {

// One running copy per user and application id: a lock file held with flock for the life of the
// process, holding the holder's PID.
//
// The lock lives in $XDG_RUNTIME_DIR when that is a private folder of ours (a real directory,
// owned by this user, no access for group or others); otherwise in <temp>/kelto-<uid>, created
// 0700 and held to the same checks. The lock file is opened without following symbolic links.
// When no such place can be had, the lock is refused with a description of what is wrong:
// starting anyway would let another user keep us out or have us write through their link.
class SingleInstance {
public:
    explicit SingleInstance(QString appId);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    struct Outcome {
        enum class Kind { acquired, heldByAnother, unsafe };
        Kind kind = Kind::acquired;
        qint64 otherPid = 0; // heldByAnother: the running copy's PID (0 when it could not be read)
        QString problem;     // unsafe: what is wrong, naming the folder or file
    };

    // Takes the lock (again a no-op once held).
    Outcome acquire();

    // The lock file of the last acquire(); empty before, or when no folder could be used.
    QString lockFilePath() const { return path_; }

    // The line a duplicate prints before it exits.
    static QString duplicateMessage(qint64 otherPid);
    // The line printed on standard error when the lock cannot be taken safely.
    static QString unsafeMessage(const QString& problem);

private:
    QString appId_;
    QString path_;
    int fd_ = -1;
};

} // namespace kelto
