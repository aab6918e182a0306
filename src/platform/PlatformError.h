#pragma once

#include <QString>

namespace kelto {

// An error as a platform service reports it: a domain, an integer code and a message for people.
// Audio errors of our own use the domain "Velarin.Audio"; a speech engine uses its own domain.
struct PlatformError {
    QString domain;
    long code = 0;
    QString localizedDescription;

    bool is(const QString& errorDomain, long errorCode) const { return domain == errorDomain && code == errorCode; }
};

} // namespace kelto
