#pragma once

#include "platform/Alerts.h"

namespace kelto {

// Warning alerts as modal message boxes with one "OK" button, brought to the front first.
class QtAlerts final : public Alerts {
public:
    void showWarning(const QString& title, const QString& message) override;
};

} // namespace kelto
