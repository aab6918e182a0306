/*
 * Loads a whole WAV file and walks its chunks: a format chunk must come before the data chunk, and
 * the first data chunk after a fitting format ends the walk.
 */
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kelto {

// Reads a 16-bit PCM mono WAV file as float samples in -1 ... 1; none when the file is not one.
inline std::optional<std::vector<float>> readMonoWav16(const QString& path, int* sampleRate = nullptr)
{
    // `sampleRate` is written as soon as a format chunk is read, so it may be set even when the
    // result is none.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;
    // WAV numbers are little-endian: bytes 34 12 (hex) give 0x1234 on any host.
    const auto u16 = [&](qsizetype at) {
        return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
    };
    const auto u32 = [&](qsizetype at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    bool pcm16Mono = false;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than remain rejects the file, so the reads below stay
        // within the buffer.
        if (body + size > bytes.size())
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            pcm16Mono = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
            if (sampleRate)
                *sampleRate = static_cast<int>(u32(body + 4));
        } else if (id == "data" && pcm16Mono) {
            std::vector<float> samples(static_cast<std::size_t>(size / 2));
            // -32768 becomes -1.0 and 16384 becomes 0.5. An odd last byte is dropped.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>(u16(body + static_cast<qsizetype>(2 * i))) / 32768.0f;
            return samples;
        }
        // Chunks are padded to even length: a 5-byte body at 20 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

} // namespace kelto
