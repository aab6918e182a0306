#include "models/ModelDownload.h"

#include "models/ModelVerification.h"
#include "models/ResumeData.h"
#include "support/AtomicFile.h"
#include "support/Messages.h"
#include "support/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kelto {

namespace {

Q_LOGGING_CATEGORY(lcDownload, KELTO_APP_ID ".Models")

// Process-wide: curl_global_init must run once per process, before any other thread uses curl.
std::once_flag g_curlInit;

void ensureCurlInitialised()
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString errnoText(const QString& path, int error)
{
    return QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error)));
}

bool isPlainHttpToLoopback(const QString& url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        WhisperModel::acceptedBaseUrlOverride(url).has_value();
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

void syncDirectory(const QString& folder)
{
    const UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Sets options in order until one is refused, and remembers which: a request missing an option
// (its address, its limits, its certificate checks) must not go out at all.
class EasyOptions {
public:
    explicit EasyOptions(CURL* easy) : easy_(easy) {}

    template <typename Value>
    EasyOptions& set(CURLoption option, Value value)
    {
        if (result_ == CURLE_OK) {
            result_ = curl_easy_setopt(easy_, option, value);
            if (result_ != CURLE_OK)
                failed_ = option;
        }
        return *this;
    }
    CURLcode result() const { return result_; }
    // "CURLOPT_URL: A libcurl function was given a bad argument" and the like.
    QString failure() const
    {
        const curl_easyoption* known = curl_easy_option_by_id(failed_);
        return QStringLiteral("CURLOPT_%1: %2")
            .arg(QString::fromLatin1(known ? known->name : "?"), QString::fromUtf8(curl_easy_strerror(result_)));
    }

private:
    CURL* easy_;
    CURLcode result_ = CURLE_OK;
    CURLoption failed_ = CURLOPT_LASTENTRY;
};

// Progress is reported each time the byte count crosses a step, so a gigabyte file sends a few
// thousand reports rather than one per network read.
qint64 progressStep(qint64 modelBytes)
{
    constexpr qint64 kMinStep = 64 * 1024;
    return std::max(kMinStep, (modelBytes / 2000) / kMinStep * kMinStep);
}

} // namespace

// Worker-thread state of one request.
struct ModelDownload::Transfer {
    explicit Transfer(ModelDownload& o) : owner(o), resume(o.folder_, o.model_), step(progressStep(o.model_.bytes)) {}

    ModelDownload& owner;
    ResumeData resume;
    const qint64 step;
    UniqueFd fd;                        // the partial body
    std::optional<ResumeRecord> record; // what this request resumes from
    qint64 offset = 0;                  // first byte asked for
    qint64 written = 0;                 // bytes in the partial file
    qint64 lastReportedStep = -1;
    qint64 checkpointed = -1; // bytes the resume record on disk counts, once this body has one
    std::chrono::steady_clock::time_point lastCheckpoint;

    // The response being received (reset at every status line, so redirects do not leak in).
    long status = 0;
    QByteArray etag;
    QByteArray lastModified;
    std::optional<qint64> rangeStart;

    bool bodyDecided = false;
    bool discardBody = false;
    QString validator;          // identity of the body in the partial file
    bool resumableBody = false; // a 2xx body with a validator is in the partial file
    int writeError = 0;
    std::optional<QString> failure;

    void onHeaderLine(QByteArray line)
    {
        line = line.trimmed();
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.split(' ');
            status = parts.size() > 1 ? parts[1].toLong() : 0;
            etag.clear();
            lastModified.clear();
            rangeStart.reset();
            return;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "etag") {
            etag = value;
        } else if (name == "last-modified") {
            lastModified = value;
        } else if (name == "content-range" && value.startsWith("bytes ")) {
            const QByteArray range = value.mid(6);
            const qsizetype dash = range.indexOf('-');
            bool ok = false;
            const qint64 start = dash > 0 ? range.left(dash).toLongLong(&ok) : 0;
            if (ok)
                rangeStart = start;
        }
    }

    // A strong ETag, else Last-Modified: what If-Range accepts.
    QString freshValidator() const
    {
        if (!etag.isEmpty() && !etag.startsWith("W/"))
            return QString::fromLatin1(etag);
        return QString::fromLatin1(lastModified);
    }

    // Runs at the first body byte of the final response.
    bool decideBody()
    {
        bodyDecided = true;
        if (!isSuccess(status)) {
            discardBody = true; // an error page is never model data
            return true;
        }
        if (status == 206) {
            if (!rangeStart || *rangeStart != offset) {
                failure = msg::models::serverFailed;
                return false;
            }
            if (record) {
                // If-Range promised the same file; a different strong ETag means it is not.
                if (!etag.isEmpty() && record->validator.startsWith(QLatin1Char('"')) &&
                    QString::fromLatin1(etag) != record->validator) {
                    failure = msg::models::serverFailed;
                    return false;
                }
                validator = record->validator;
            } else {
                validator = freshValidator();
            }
        } else {
            if (offset > 0) {
                // The whole file came back (Range ignored or the file changed): start over.
                if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) < 0) {
                    writeError = errno;
                    return false;
                }
                resume.discardRecord();
                record.reset();
                offset = 0;
                written = 0;
                lastReportedStep = -1;
            }
            validator = freshValidator();
        }
        resumableBody = !validator.isEmpty();
        checkpointed = offset;
        lastCheckpoint = std::chrono::steady_clock::now();
        report(true);
        return true;
    }

    // Rewrites the resume record when enough has arrived since the last one. The body is made
    // durable first, so a record never counts bytes that a crash or power loss could take back;
    // a longer partial body than its record counts is cut back when the next attempt resumes.
    void checkpoint()
    {
        if (!resumableBody || written <= checkpointed)
            return;
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::duration<double> since = now - lastCheckpoint;
        if (written - checkpointed < owner.limits_.checkpointBytes && since.count() < owner.limits_.checkpointSeconds)
            return;
        lastCheckpoint = now;
        if (!syncBody())
            return; // the earlier record still describes bytes that are on disk
        if (resume.save(ResumeRecord{owner.url_, validator, written}))
            checkpointed = written;
    }

    bool append(const char* data, size_t length)
    {
        while (length > 0) {
            const ssize_t n = ::write(fd.get(), data, length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                writeError = errno;
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
            written += n;
        }
        return true;
    }

    void report(bool force)
    {
        const qint64 currentStep = written / step;
        if (!force && currentStep == lastReportedStep)
            return;
        lastReportedStep = currentStep;
        const double fraction = owner.model_.bytes > 0
            ? std::min(static_cast<double>(written) / static_cast<double>(owner.model_.bytes), 1.0)
            : 1.0;
        if (!owner.abandoned_.load())
            owner.progress_(fraction, msg::models::downloading);
    }

    // Whether the partial body is on disk; a resume record may only count bytes that are.
    bool syncBody()
    {
        if (::fdatasync(fd.get()) == 0)
            return true;
        qCWarning(lcDownload).noquote() << "Cannot make the download durable:"
                                        << errnoText(resume.partialPath(), errno);
        return false;
    }

    // Records what the partial body holds, once it is durable. Without a record the body is of
    // no use to the next attempt and goes.
    void keepForResume(const ResumeRecord& here)
    {
        const bool synced = syncBody();
        fd.reset();
        QString error;
        if (synced && !resume.save(here, &error))
            qCWarning(lcDownload).noquote() << "Cannot write the resume data:" << error;
        // An earlier record still holds: it counts bytes that were durable when it was written.
        if (!resume.hasRecord())
            QFile::remove(resume.partialPath());
    }

    struct Outcome {
        bool setUpFailed = false; // nothing was asked of the server
        bool paused = false;
        CURLcode result = CURLE_OK;
        long status = 0;
        QString errorText;
    };
    std::optional<QString> run();
    std::optional<QString> openPartial();
    Outcome perform();
    std::optional<QString> install();

    static size_t headerCallback(char* data, size_t size, size_t count, void* user)
    {
        static_cast<Transfer*>(user)->onHeaderLine(QByteArray(data, static_cast<qsizetype>(size * count)));
        return size * count;
    }

    static size_t bodyCallback(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        const size_t length = size * count;
        if (!t->bodyDecided && !t->decideBody())
            return 0;
        if (t->discardBody)
            return length;
        // Bytes beyond the catalogue size can only fail the size check: stop instead of
        // filling the disk with them.
        if (t->written + static_cast<qint64>(length) > t->owner.model_.bytes) {
            t->written = t->owner.model_.bytes;
            t->report(true);
            t->failure = msg::models::incomplete;
            return 0;
        }
        if (!t->append(data, length))
            return 0;
        t->report(false);
        t->checkpoint();
        return length;
    }
};

ModelDownload::ModelDownload(WhisperModel model, QString folder, DownloadProgress progress,
                             DownloadCompletion completion, QString baseUrl, Limits limits)
    : model_(std::move(model)), folder_(std::move(folder)), url_(model_.url(baseUrl)), progress_(std::move(progress)),
      completion_(std::move(completion)), limits_(limits), allowPlainHttp_(isPlainHttpToLoopback(baseUrl))
{
    ensureCurlInitialised();
    multi_ = curl_multi_init();
}

ModelDownload::~ModelDownload()
{
    abandoned_.store(true);
    pauseRequested_.store(true);
    if (multi_)
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
    if (worker_.joinable())
        worker_.join();
    if (multi_)
        curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void ModelDownload::start()
{
    if (started_)
        return;
    started_ = true;
    worker_ = std::thread([this] { run(); });
}

void ModelDownload::pause()
{
    if (!started_)
        return;
    pauseRequested_.store(true);
    if (multi_)
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void ModelDownload::run()
{
    Transfer t(*this);
    const std::optional<QString> message = t.run();
    if (!abandoned_.load())
        completion_(message);
}

std::optional<QString> ModelDownload::Transfer::run()
{
    if (!isSafeModelId(owner.model_.id) || !owner.multi_)
        return msg::models::serverFailed;
    if (auto error = openPartial()) {
        fd.reset();
        resume.discard();
        return error;
    }
    const Outcome outcome = perform();
    const ResumeRecord resumeHere{owner.url_, validator, written};

    if (outcome.setUpFailed) {
        // The files are as the last attempt left them, and as good for the next one.
        fd.reset();
        return outcome.errorText;
    }
    if (outcome.paused) {
        // Appending never invalidates an earlier record and a restart already dropped it, so
        // without new resume data the files are left as they were.
        if (resumableBody) {
            keepForResume(resumeHere);
        } else {
            fd.reset();
            if (!resume.hasRecord())
                QFile::remove(resume.partialPath());
        }
        return msg::models::paused;
    }
    if (failure) {
        fd.reset();
        resume.discard();
        return failure;
    }
    if (outcome.result != CURLE_OK) {
        if (resumableBody && isSuccess(outcome.status)) {
            keepForResume(resumeHere);
        } else {
            fd.reset();
            resume.discard();
        }
        return writeError ? errnoText(resume.partialPath(), writeError) : outcome.errorText;
    }
    if (!isSuccess(outcome.status)) {
        fd.reset();
        resume.discard();
        return msg::models::serverFailed;
    }
    if (!owner.abandoned_.load())
        owner.progress_(1.0, msg::models::verifying);
    const std::optional<QString> error = install();
    resume.discard(); // installed, or not worth resuming
    return error;
}

std::optional<QString> ModelDownload::Transfer::openPartial()
{
    const QString partialPath = resume.partialPath();
    record = resume.load();
    if (record && record->url != owner.url_)
        record.reset();
    if (!record)
        resume.discardRecord(); // unusable resume data: this attempt starts from the first byte

    fd.reset(::open(QFile::encodeName(partialPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd)
        return errnoText(partialPath, errno);
    offset = record ? record->bytes : 0;
    if (::ftruncate(fd.get(), offset) != 0 || ::lseek(fd.get(), offset, SEEK_SET) < 0)
        return errnoText(partialPath, errno);
    written = offset;
    return std::nullopt;
}

ModelDownload::Transfer::Outcome ModelDownload::Transfer::perform()
{
    const Limits& limits = owner.limits_;
    Outcome outcome;
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) {
        outcome.setUpFailed = true;
        outcome.errorText = msg::models::setUpFailed(QStringLiteral("libcurl could not make a request"));
        return outcome;
    }
    CURL* easy = handle.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListCleanup> headers;
    const QByteArray url = owner.url_.toUtf8();
    const char* protocols = owner.allowPlainHttp_ ? "http,https" : "https";
    EasyOptions options(easy);
    options.set(CURLOPT_ERRORBUFFER, errorBuffer)
        .set(CURLOPT_URL, url.constData())
        .set(CURLOPT_PROTOCOLS_STR, protocols)
        .set(CURLOPT_REDIR_PROTOCOLS_STR, protocols)
        .set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, 10L)
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_TIMEOUT, limits.totalSeconds)
        .set(CURLOPT_CONNECTTIMEOUT, limits.connectSeconds)
        .set(CURLOPT_LOW_SPEED_LIMIT, 1L)
        .set(CURLOPT_LOW_SPEED_TIME, limits.stallSeconds)
        .set(CURLOPT_BUFFERSIZE, 256L * 1024L)
        .set(CURLOPT_USERAGENT, "Kelto/0.1")
        .set(CURLOPT_HEADERFUNCTION, &Transfer::headerCallback)
        .set(CURLOPT_HEADERDATA, this)
        .set(CURLOPT_WRITEFUNCTION, &Transfer::bodyCallback)
        .set(CURLOPT_WRITEDATA, this);
    const QByteArray range = QByteArray::number(offset) + '-';
    if (record) {
        headers.reset(curl_slist_append(nullptr, ("If-Range: " + record->validator.toLatin1()).constData()));
        if (!headers) {
            outcome.setUpFailed = true;
            outcome.errorText = msg::models::setUpFailed(QStringLiteral("no memory for the request's headers"));
            return outcome;
        }
        options.set(CURLOPT_RANGE, range.constData()).set(CURLOPT_HTTPHEADER, headers.get());
    }
    if (options.result() != CURLE_OK) {
        outcome.setUpFailed = true;
        outcome.errorText = msg::models::setUpFailed(options.failure());
        return outcome;
    }

    // The multi interface lets pause() wake the wait at once instead of at the next progress tick.
    auto* multi = static_cast<CURLM*>(owner.multi_);
    if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
        outcome.setUpFailed = true;
        outcome.errorText = msg::models::setUpFailed(QString::fromUtf8(curl_multi_strerror(added)));
        return outcome;
    }
    bool multiFailed = false;
    for (;;) {
        if (owner.pauseRequested_.load()) {
            outcome.paused = true;
            break;
        }
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            outcome.result = CURLE_FAILED_INIT;
            std::snprintf(errorBuffer, sizeof errorBuffer, "%s", curl_multi_strerror(mc));
            multiFailed = true;
            break;
        }
        if (running == 0)
            break;
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        checkpoint(); // also when the link stalls after some bytes
    }
    if (!outcome.paused && !multiFailed) {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
                outcome.result = msg->data.result;
    }
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.status) != CURLE_OK)
        outcome.status = 0; // no answer to judge: the download fails as a bad response
    outcome.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(outcome.result));
    curl_multi_remove_handle(multi, easy);
    return outcome;
}

std::optional<QString> ModelDownload::Transfer::install()
{
    const QString partialPath = resume.partialPath();
    if (::fdatasync(fd.get()) != 0 || !fd.close())
        return errnoText(partialPath, errno);
    const WhisperModel& model = owner.model_;
    if (auto error = ModelVerification::verify(partialPath, model.bytes, model.sha256))
        return error;
    // rename replaces an earlier model file in one step, so there is never a moment without one.
    const QString modelPath = owner.folder_ + QLatin1Char('/') + model.fileName();
    if (::rename(QFile::encodeName(partialPath).constData(), QFile::encodeName(modelPath).constData()) != 0)
        return errnoText(modelPath, errno);
    syncDirectory(owner.folder_);
    QString markerError;
    if (!writeFileAtomically(owner.folder_ + QLatin1Char('/') + model.markerFileName(), model.sha256.toUtf8(), 0644,
                             &markerError))
        return markerError;
    return std::nullopt;
}

} // namespace kelto
