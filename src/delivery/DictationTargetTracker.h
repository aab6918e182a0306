#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace kelto {

// Which application receives a dictation. The application's own windows (the pill, settings,
// alerts, the tray menu) may be in front when a dictation starts, so the tracker remembers the
// last external application that became active and could take text, and falls back to it.
// Generic over the application handle so its rules can be exercised with any handle type.
template <typename App>
struct DictationTargetTracker {
    std::optional<App> lastExternalApplication;
    std::function<bool(const App&)> isOwnApplication;
    std::function<bool(const App&)> isAvailable;

    DictationTargetTracker(std::function<bool(const App&)> own, std::function<bool(const App&)> available)
        : isOwnApplication(std::move(own)), isAvailable(std::move(available))
    {
    }

    void recordActivation(const App& app)
    {
        if (isOwnApplication(app))
            return;
        // An unavailable external application clears the record.
        if (isAvailable(app))
            lastExternalApplication = app;
        else
            lastExternalApplication.reset();
    }

    std::optional<App> capture(const std::optional<App>& frontmost)
    {
        if (frontmost && !isOwnApplication(*frontmost)) {
            recordActivation(*frontmost);
            return lastExternalApplication;
        }
        if (lastExternalApplication && isAvailable(*lastExternalApplication))
            return lastExternalApplication;
        lastExternalApplication.reset();
        return std::nullopt;
    }
};

} // namespace kelto
