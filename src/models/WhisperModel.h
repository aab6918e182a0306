#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace kelto {

// One entry of the built-in model catalogue. Immutable value record.
struct WhisperModel {
    QString id;
    QString name;
    bool englishOnly = false;
    qint64 bytes = 0;
    QString sha256;

    bool operator==(const WhisperModel&) const = default;

    // The catalogue, in the order every list shows it.
    static const std::vector<WhisperModel>& all();
    // Exact, case-sensitive lookup; none for "apple" or any unknown id.
    static std::optional<WhisperModel> find(const QString& id);
    static std::optional<WhisperModel> find(const std::vector<WhisperModel>& catalogue, const QString& id);

    // Download address: the model base URL followed by id + ".bin".
    QString url() const { return url(modelBaseUrl()); }
    QString url(const QString& baseUrl) const { return baseUrl + fileName(); }

    // File names in the model folder, all derived from id.
    QString fileName() const { return id + QStringLiteral(".bin"); }
    QString markerFileName() const { return id + QStringLiteral(".verified"); }
    QString resumeFileName() const { return id + QStringLiteral(".resume"); }
    // The body of an interrupted transfer, described by the resume file.
    QString partialFileName() const { return id + QStringLiteral(".partial"); }

    // The pinned public repository, or the override from KELTO_MODEL_BASE_URL read once at start.
    static QString modelBaseUrl();
    static QString defaultBaseUrl();
    // Validates an override: https:// anywhere, http:// only to a loopback host; a missing
    // trailing slash is added. None when the override is unusable (the default then applies).
    static std::optional<QString> acceptedBaseUrlOverride(const QString& value, QString* reason = nullptr);
};

// A plain file stem: what a catalogue id must look like before it becomes part of a path.
bool isSafeModelId(const QString& id);

} // namespace kelto
