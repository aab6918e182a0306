#pragma once

#include <QString>

namespace kelto {

// Modal alerts with a single "OK" button.
class Alerts {
public:
    virtual ~Alerts() = default;
    // Warning style; the application is first brought to the front. Returns when dismissed.
    virtual void showWarning(const QString& title, const QString& message) = 0;
};

} // namespace kelto
