/*
 * Holds the fixed texts for the states and failures of a model download, and builds the disk space
 * text around a given size.
 */
#pragma once

#include <QString>

// The user-facing texts of model download and management.
namespace kelto::modelmsg {

inline const QString Downloading = QStringLiteral("Downloading\u2026");
inline const QString Verifying = QStringLiteral("Verifying download\u2026");
inline const QString Complete = QStringLiteral("Download complete. Select Use model to enable offline dictation.");
inline const QString Paused = QStringLiteral("Download paused. Choose Resume to continue.");
inline const QString ServerFailed = QStringLiteral("The model server could not complete the download. Please retry.");
inline const QString Incomplete = QStringLiteral("The model download is incomplete. Please retry.");
inline const QString VerificationFailed = QStringLiteral("Model verification failed. Please download it again.");

inline QString notEnoughSpace(const QString& formattedSize)
{
    // The size must already carry its unit, and the 200 MB is not added to it: "574 MB" gives
    // "Free at least 574 MB plus 200 MB and retry."
    return QStringLiteral("Not enough free disk space. Free at least ") + formattedSize +
        QStringLiteral(" plus 200 MB and retry.");
}

} // namespace kelto::modelmsg
