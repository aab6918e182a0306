#pragma once

#include <QString>

#include <optional>

namespace kelto {

// Checks a downloaded model file: exact size first (a wrong size is never hashed), then a
// streaming SHA-256 read in 1 MiB chunks so a gigabyte file never sits in memory.
class ModelVerification {
public:
    static constexpr qint64 kChunkBytes = 1 << 20;

    // Nothing on success, otherwise the text to show.
    static std::optional<QString> verify(const QString& filePath, qint64 expectedBytes, const QString& expectedSha256);

    // Lowercase hexadecimal SHA-256 of a file, or the platform error text.
    struct Digest {
        QString hex;
        QString error;
    };
    static Digest sha256OfFile(const QString& filePath);
};

} // namespace kelto
