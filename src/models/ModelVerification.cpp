/*
 * Decides whether a file on disk is the expected model. The cheap type and size test runs first,
 * and only a file that passes it is read through one reused buffer and hashed. Failures come back
 * as text: system errors name the path, mismatches use fixed messages.
 */
#include "models/ModelVerification.h"

#include "support/Messages.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelto {

namespace {

QString errnoText(const QString& path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); } // a close error after reading changes nothing
};

} // namespace

ModelVerification::Digest ModelVerification::sha256OfFile(const QString& filePath)
{
    const QByteArray path = QFile::encodeName(filePath);
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {{}, errnoText(filePath, errno)};
    // Closes the descriptor on every return below, including the error ones.
    FdCloser closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {{}, QStringLiteral("SHA-256 is not available")};

    std::vector<unsigned char> buffer(static_cast<size_t>(kChunkBytes));
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is repeated; another error returns no digest, so a partly
        // read file never yields a hash.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {{}, errnoText(filePath, errno)};
        }
        if (n == 0)
            break;
        // A read may fill less than the buffer, so only the n new bytes count; the rest may be
        // left from an earlier chunk.
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {{}, QStringLiteral("SHA-256 failed")};
    static const char hexDigits[] = "0123456789abcdef";
    QString hex;
    hex.reserve(static_cast<qsizetype>(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: byte 0xa7 becomes "a7", and 32 digest bytes become 64 characters.
        hex += QLatin1Char(hexDigits[digest[i] >> 4]);
        hex += QLatin1Char(hexDigits[digest[i] & 0x0f]);
    }
    return {hex, {}};
}

std::optional<QString> ModelVerification::verify(const QString& filePath, qint64 expectedBytes,
                                                 const QString& expectedSha256)
{
    struct stat info {};
    if (::stat(QFile::encodeName(filePath).constData(), &info) != 0)
        return errnoText(filePath, errno);
    // A directory, or a file that is too long, is also reported as incomplete.
    if (!S_ISREG(info.st_mode) || static_cast<qint64>(info.st_size) != expectedBytes)
        return msg::models::incomplete;
    const Digest digest = sha256OfFile(filePath);
    if (!digest.error.isEmpty())
        return digest.error;
    // The comparison is case-sensitive, so the expected digest must be lowercase or a matching
    // file is rejected.
    if (digest.hex != expectedSha256)
        return msg::models::verificationFailed;
    return std::nullopt;
}

} // namespace kelto
