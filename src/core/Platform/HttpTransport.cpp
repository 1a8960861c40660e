#include "HttpTransport.h"

#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace obrel {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

HttpTransportError::HttpTransportError(Kind kind, QString detail)
    : m_kind(kind), m_detail(std::move(detail)), m_what(description().toUtf8())
{
}

int HttpTransportError::code() const
{
    switch (m_kind) {
    case Kind::TimedOut: return -1001;
    case Kind::CannotFindHost: return -1003;
    case Kind::CannotConnect: return -1004;
    case Kind::ConnectionLost: return -1005;
    case Kind::NetworkCancelled: return -999;
    case Kind::SecureConnectionFailed: return -1200;
    case Kind::NotHttp: return -1011;
    case Kind::ReplyTooLarge: return -1103;
    case Kind::TooManyRedirects: return -1007;
    case Kind::Other: return -1;
    }
    return -1;
}

QString HttpTransportError::description() const
{
    switch (m_kind) {
    case Kind::TimedOut: return QStringLiteral("The request timed out.");
    case Kind::CannotFindHost: return QStringLiteral("A server with the specified hostname could not be found.");
    case Kind::CannotConnect: return QStringLiteral("Could not connect to the server.");
    case Kind::ConnectionLost: return QStringLiteral("The network connection was lost.");
    case Kind::NetworkCancelled: return QStringLiteral("cancelled");
    case Kind::SecureConnectionFailed:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
    case Kind::NotHttp: return QStringLiteral("The server returned an invalid response.");
    case Kind::ReplyTooLarge: return QStringLiteral("The response from the server is too large.");
    case Kind::TooManyRedirects: return QStringLiteral("The server redirected the request too many times.");
    case Kind::Other: break;
    }
    return QStringLiteral("An unknown error occurred.");
}

namespace {

HttpTransportError::Kind transportErrorKind(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpTransportError::Kind::CannotFindHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY: return HttpTransportError::Kind::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return HttpTransportError::Kind::TimedOut;
    // Closed before or while answering, a body shorter than announced, or a
    // silent re-send refused (ABORTED_BY_CALLBACK): the connection was lost.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return HttpTransportError::Kind::ConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED: return HttpTransportError::Kind::SecureConnectionFailed;
    // No HTTP answer: an HTTP/0.9 or otherwise malformed reply, a content
    // encoding that does not decode, a header line past curl's limit (curl
    // 7.88 reports that as out of memory).
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_OUT_OF_MEMORY: return HttpTransportError::Kind::NotHttp;
    case CURLE_FILESIZE_EXCEEDED: return HttpTransportError::Kind::ReplyTooLarge;
    default: return HttpTransportError::Kind::Other;
    }
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

constexpr int maximumRedirects = 20;
// A write is sent again once at most: a service that redirects it again
// would have it sent (and billed) over and over.
constexpr int maximumWriteRedirects = 1;
// All header lines of one answer together (curl limits each line itself).
constexpr qsizetype maximumHeaderBytes = 256 * 1024;

} // namespace

namespace detail {

// One request on the wire: one easy handle, sent at most once.
struct CurlTransfer : std::enable_shared_from_this<CurlTransfer> {
    CurlTransfer() = default;
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;
    ~CurlTransfer()
    {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headerList);
    }

    void touch()
    {
        lastActivity.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    std::chrono::steady_clock::time_point lastMoved() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(lastActivity.load(std::memory_order_relaxed)));
    }

    // Made on the sender's thread before the transfer starts.
    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    QByteArray requestBody;
    qsizetype maximumBodySize = maximumReplyBodySize;
    QUrl url;

    // Written by the transport's thread while the transfer runs; the sender
    // reads them only once the transfer is handed back.
    HttpHeaders headers;
    qsizetype headerBytes = 0;
    QByteArray body;
    // Why a callback refused more (it never throws into curl).
    bool headersRefused = false;
    bool bodyRefused = false;
    curl_off_t received = 0;
    curl_off_t sent = 0;
    int status = 0;
    // The proxy's answer to CONNECT, when a tunnel was asked for.
    int connectStatus = 0;
    int sends = 0;
    CURLcode result = CURLE_OK;
    char errorText[CURL_ERROR_SIZE] = {};

    // When data last moved either way, for the idle time-out (both threads).
    std::atomic<std::chrono::steady_clock::rep> lastActivity{
        std::chrono::steady_clock::now().time_since_epoch().count()};

    // The sender's thread only.
    // Woken, cancelled, timed out or let go: nobody waits for its end any more.
    bool ended = false;
    // The transport went away under it.
    bool networkCancelled = false;
    // The request's idle timer with the idle limit (none when it has no
    // time-out); the timer lives in the sending frame.
    QTimer *idleTimer = nullptr;
    std::chrono::milliseconds idleLimit{0};
    CurlSession *session = nullptr;
    std::coroutine_handle<> waiter;

    // Resumes the sender from the event loop, unless it is gone by then.
    void resumeFromTheLoop()
    {
        QTimer::singleShot(0, [weak = weak_from_this()] {
            if (const auto transfer = weak.lock(); transfer && transfer->waiter) {
                std::exchange(transfer->waiter, {}).resume();
            }
        });
    }
};

// Drives one curl multi handle on a thread of its own: reading the replies
// (a search's megabytes, and the first touch of the memory they fill) never
// holds the window. Transfers are started and stopped from the thread that
// made the session, through a queue; each end is handed back to that thread,
// which resumes the sender.
class CurlSession {
public:
    CurlSession()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_multi = curl_multi_init();
        // Ends come back through a descriptor the sender's event loop
        // watches, and a list under the session's lock.
        m_endsFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_ends = new QSocketNotifier(qintptr(m_endsFd), QSocketNotifier::Read, &m_home);
        QObject::connect(m_ends, &QSocketNotifier::activated, &m_home, [this] { takeEnds(); });
    }

    ~CurlSession()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quitting = true;
        }
        curl_multi_wakeup(m_multi);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (const auto &[easy, transfer] : m_running) {
            curl_multi_remove_handle(m_multi, easy);
        }
        m_running.clear();
        curl_multi_cleanup(m_multi);
        delete m_ends;
        ::close(m_endsFd);
        // Whoever still waits resumes from the event loop, the network
        // gone under it.
        for (const auto &[raw, weak] : std::exchange(m_tracked, {})) {
            const auto transfer = weak.lock();
            if (!transfer) {
                continue;
            }
            transfer->session = nullptr;
            if (!transfer->ended) {
                transfer->ended = true;
                transfer->networkCancelled = true;
                transfer->resumeFromTheLoop();
            }
        }
    }

    CurlSession(const CurlSession &) = delete;
    CurlSession &operator=(const CurlSession &) = delete;

    // Lives on the sender's thread: ends are handed back through it.
    QObject *context() { return &m_home; }

    void start(const std::shared_ptr<CurlTransfer> &transfer)
    {
        transfer->session = this;
        m_tracked.emplace(transfer.get(), transfer);
        // Started with the first request: a process that sends nothing
        // has no thread of it (and a test may fork it).
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { run(); });
        }
        post(m_starts, transfer);
    }

    // Ends a transfer the sender no longer waits for (closing its
    // connection); the sender has resumed or will resume on its own.
    void stop(const std::shared_ptr<CurlTransfer> &transfer)
    {
        forget(transfer.get());
        post(m_stops, transfer);
    }

    // The transfer ended and its sender was woken: no stop to send.
    void forget(CurlTransfer *transfer)
    {
        m_tracked.erase(transfer);
        transfer->session = nullptr;
    }

    // The running transfers to `server` (all when empty) time out now, as
    // though no data had moved for their whole idle limit: through their
    // idle timer's own timeout, as a single-shot timer times out.
    int timeOutIdleTransfersNow(const QUrl &server)
    {
        std::vector<CurlTransfer *> idle;
        for (const auto &[transfer, weak] : m_tracked) {
            if (transfer->idleTimer != nullptr && transfer->idleTimer->isActive()
                && (server.isEmpty() || (transfer->url.scheme() == server.scheme() && transfer->url.host() == server.host()
                                         && transfer->url.port() == server.port()))) {
                idle.push_back(transfer);
            }
        }
        int timedOut = 0;
        for (CurlTransfer *transfer : idle) {
            // An earlier one's time-out may have ended this one's sender.
            if (!m_tracked.contains(transfer) || transfer->ended || transfer->idleTimer == nullptr
                || !transfer->idleTimer->isActive()) {
                continue;
            }
            const auto backdated = std::chrono::steady_clock::now() - transfer->idleLimit;
            transfer->lastActivity.store(std::min(transfer->lastMoved(), backdated).time_since_epoch().count(),
                                         std::memory_order_relaxed);
            transfer->idleTimer->stop();
            timedOut += QMetaObject::invokeMethod(transfer->idleTimer, "timeout", Qt::DirectConnection);
        }
        return timedOut;
    }

private:
    using Queue = std::vector<std::shared_ptr<CurlTransfer>>;

    void post(Queue &queue, const std::shared_ptr<CurlTransfer> &transfer)
    {
        {
            const std::lock_guard lock(m_mutex);
            queue.push_back(transfer);
        }
        curl_multi_wakeup(m_multi);
    }

    // The transport's thread.
    void run()
    {
        for (;;) {
            Queue starts;
            Queue stops;
            {
                const std::lock_guard lock(m_mutex);
                if (m_quitting) {
                    return;
                }
                starts.swap(m_starts);
                stops.swap(m_stops);
            }
            for (const auto &transfer : starts) {
                if (curl_multi_add_handle(m_multi, transfer->easy) == CURLM_OK) {
                    m_running.emplace(transfer->easy, transfer);
                } else {
                    transfer->result = CURLE_FAILED_INIT;
                    finish(transfer);
                }
            }
            for (const auto &transfer : stops) {
                if (m_running.erase(transfer->easy) > 0) {
                    curl_multi_remove_handle(m_multi, transfer->easy);
                }
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                const auto found = m_running.find(message->easy_handle);
                if (found == m_running.end()) {
                    continue;
                }
                const std::shared_ptr<CurlTransfer> transfer = found->second;
                m_running.erase(found);
                transfer->result = message->data.result;
                curl_multi_remove_handle(m_multi, transfer->easy);
                long status = 0;
                curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
                transfer->status = int(status);
                long connectStatus = 0;
                curl_easy_getinfo(transfer->easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
                transfer->connectStatus = int(connectStatus);
                finish(transfer);
            }
            // curl's own deadlines shorten the wait; a start, a stop or the
            // end wakes it.
            curl_multi_poll(m_multi, nullptr, 0, 10'000, nullptr);
        }
    }

    // Hands the ended transfer back to the sender's thread.
    void finish(const std::shared_ptr<CurlTransfer> &transfer)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ended.push_back(transfer);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_endsFd, &one, sizeof one);
    }

    // The sender's thread: resumes whoever still waits for the transfers ended.
    void takeEnds()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_endsFd, &count, sizeof count);
        std::vector<std::weak_ptr<CurlTransfer>> ended;
        {
            const std::lock_guard lock(m_mutex);
            ended.swap(m_ended);
        }
        // A sender resumed may end the transport itself.
        const std::weak_ptr<int> alive = m_alive;
        for (const auto &weak : ended) {
            const auto transfer = weak.lock();
            if (alive.expired()) {
                return;
            }
            if (!transfer || transfer->ended) {
                continue;
            }
            transfer->ended = true;
            forget(transfer.get());
            if (transfer->waiter) {
                std::exchange(transfer->waiter, {}).resume();
            }
        }
    }

    QObject m_home;
    const std::shared_ptr<int> m_alive = std::make_shared<int>();
    CURLM *m_multi = nullptr;
    int m_endsFd = -1;
    QSocketNotifier *m_ends = nullptr;
    // The sender's thread: every transfer started and not yet let go.
    std::map<CurlTransfer *, std::weak_ptr<CurlTransfer>> m_tracked;
    // The transport's thread.
    std::map<CURL *, std::shared_ptr<CurlTransfer>> m_running;
    std::mutex m_mutex;
    bool m_quitting = false;
    Queue m_starts;
    Queue m_stops;
    std::vector<std::weak_ptr<CurlTransfer>> m_ended;
    std::thread m_thread;
};

} // namespace detail

namespace {

using detail::CurlTransfer;

// The callbacks run inside curl: they never throw, they refuse (a short
// count) and say why in the transfer.
size_t onHeader(char *data, size_t size, size_t count, void *userData) noexcept
{
    auto *transfer = static_cast<CurlTransfer *>(userData);
    const size_t length = size * count;
    transfer->touch();
    transfer->headerBytes += qsizetype(length);
    if (transfer->headerBytes > maximumHeaderBytes) {
        transfer->headersRefused = true;
        return 0;
    }
    try {
        const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
        if (line.startsWith("HTTP/")) {
            // A new status line: an interim answer (100 Continue) ends here.
            transfer->headers.clear();
            transfer->headerBytes = qsizetype(length);
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            transfer->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    } catch (...) {
        transfer->headersRefused = true;
        return 0;
    }
    return length;
}

size_t onBody(char *data, size_t size, size_t count, void *userData) noexcept
{
    auto *transfer = static_cast<CurlTransfer *>(userData);
    const size_t length = size * count;
    transfer->touch();
    if (length > size_t(transfer->maximumBodySize - transfer->body.size())) {
        transfer->bodyRefused = true;
        return 0;
    }
    try {
        if (transfer->body.isEmpty()) {
            // Grown once to the announced length: doubling its way there
            // touches twice the memory.
            curl_off_t announced = -1;
            if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
                && announced > 0) {
                transfer->body.reserve(qsizetype(std::min<curl_off_t>(announced, transfer->maximumBodySize)));
            }
        }
        transfer->body.append(data, qsizetype(length));
    } catch (...) {
        transfer->bodyRefused = true;
        return 0;
    }
    return length;
}

// Bytes sent count as activity too: a large upload is not idle.
int onProgress(void *userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) noexcept
{
    auto *transfer = static_cast<CurlTransfer *>(userData);
    if (received != transfer->received || sent != transfer->sent) {
        transfer->received = received;
        transfer->sent = sent;
        transfer->touch();
    }
    return 0;
}

// curl silently sends a request again on a fresh connection when a reused one
// closes before answering. Our callers decide about attempts: refuse it.
int onPrerequest(void *userData, char *, char *, int, int) noexcept
{
    auto *transfer = static_cast<CurlTransfer *>(userData);
    return ++transfer->sends > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

std::shared_ptr<CurlTransfer> makeTransfer(const QUrl &url, const QByteArray &method, const QByteArray &body,
                                           const HttpHeaders &headers, qsizetype maximumBodySize)
{
    auto transfer = std::make_shared<CurlTransfer>();
    transfer->maximumBodySize = std::max<qsizetype>(0, maximumBodySize);
    CURL *easy = curl_easy_init();
    if (easy == nullptr) {
        throw HttpTransportError(HttpTransportError::Kind::Other, QStringLiteral("Could not start a transfer."));
    }
    transfer->easy = easy;
    transfer->url = url;
    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // No CURLOPT_PROXY: curl then takes the proxy from the environment.
    // A tunnel's own answer is not the reply.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // A body announced past the ceiling fails before it is read.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer->maximumBodySize));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onPrerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    if (method == "GET" && body.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH") {
            transfer->requestBody = body;
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer->requestBody.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->requestBody.constData());
        }
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    bool hasExpect = false;
    bool hasAccept = false;
    for (const auto &[name, value] : headers) {
        hasExpect = hasExpect || name.compare("Expect", Qt::CaseInsensitive) == 0;
        hasAccept = hasAccept || name.compare("Accept", Qt::CaseInsensitive) == 0;
        // "Name;" is curl's form for a header with an empty value.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        transfer->headerList = curl_slist_append(transfer->headerList, line.constData());
    }
    if (!hasExpect) {
        // No 100-continue round trip before a large body.
        transfer->headerList = curl_slist_append(transfer->headerList, "Expect:");
    }
    if (!hasAccept) {
        // Only the headers the caller gave: no "Accept: */*" of curl's own.
        transfer->headerList = curl_slist_append(transfer->headerList, "Accept:");
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);
    return transfer;
}

// Lives in the coroutine frame: if the frame goes away while a transfer runs,
// the transfer is stopped and nobody is resumed.
struct TransferScope {
    std::shared_ptr<CurlTransfer> transfer;
    QMetaObject::Connection cancelConnection;

    TransferScope() = default;
    TransferScope(const TransferScope &) = delete;
    TransferScope &operator=(const TransferScope &) = delete;
    ~TransferScope()
    {
        QObject::disconnect(cancelConnection);
        release();
    }

    // A cancellation resumes whoever awaits the transfer at once, also when
    // it ended and its resumption still waits for the loop: callers that
    // cancel rely on the work having unwound when cancel() returns, and the
    // loop may never turn again (the program is ending).
    void cancel()
    {
        if (transfer && endHere()) {
            if (transfer->waiter) {
                std::exchange(transfer->waiter, {}).resume();
            }
        }
    }

    // A time-out resumes from the event loop, never from inside the timer
    // that the resumed work is about to destroy.
    void timeOut()
    {
        if (transfer && endHere()) {
            transfer->resumeFromTheLoop();
        }
    }

    void release()
    {
        if (transfer) {
            transfer->waiter = {};
            endHere();
            transfer.reset();
        }
    }

private:
    // Ends the wait here and lets the transport close the transfer; false
    // when it had already ended.
    bool endHere()
    {
        if (transfer->ended) {
            return false;
        }
        transfer->ended = true;
        if (transfer->session != nullptr) {
            transfer->session->stop(transfer);
        }
        return true;
    }
};

// Holds no reference of its own: the scope keeps the transfer alive.
struct TransferAwaiter {
    CurlTransfer *transfer;

    bool await_ready() const noexcept { return transfer->ended; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { transfer->waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace

HttpTransport::HttpTransport()
    : m_session(std::make_unique<detail::CurlSession>())
{
}

HttpTransport::~HttpTransport() = default;

int HttpTransport::timeOutIdleTransfersNow(const QUrl &server)
{
    return m_session->timeOutIdleTransfersNow(server);
}

HttpTransport &HttpTransport::shared()
{
    static HttpTransport transport;
    return transport;
}

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request, Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    bool carriesCredentials = false;
    for (const auto &[name, value] : request.headers) {
        carriesCredentials = carriesCredentials || name.compare("Authorization", Qt::CaseInsensitive) == 0;
    }

    TransferScope scope;
    bool timedOut = false;
    // An idle time-out: it fires when no data has moved for request.timeout.
    // The timer is precise (a coarse one may fire 5% early) and, when it
    // fires, looks at the last activity and waits on for the rest if needed.
    const std::chrono::milliseconds idleLimit = request.timeout;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut, &scope, &timer, idleLimit] {
        if (!scope.transfer || scope.transfer->ended) {
            return;
        }
        const auto idle = std::chrono::steady_clock::now() - scope.transfer->lastMoved();
        if (idle < idleLimit) {
            timer.start(std::chrono::ceil<std::chrono::milliseconds>(idleLimit - idle));
            return;
        }
        timedOut = true;
        scope.timeOut();
    });
    scope.cancelConnection = cancellation.onCancel(m_session->context(),
                                                   [&scope] { scope.cancel(); });

    QUrl url = request.url;
    QByteArray method = request.method;
    QByteArray body = request.body;
    HttpHeaders headers = request.headers;
    for (int redirects = 0;; ++redirects) {
        scope.transfer = makeTransfer(url, method, body, headers, request.maximumBodySize);
        if (idleLimit.count() > 0) {
            scope.transfer->idleTimer = &timer;
            scope.transfer->idleLimit = idleLimit;
            timer.start(idleLimit);
        }
        m_session->start(scope.transfer);
        co_await TransferAwaiter{scope.transfer.get()};
        const std::shared_ptr<CurlTransfer> transfer = scope.transfer;
        scope.release();

        if (cancellation.isCancelled()) {
            throw CancelledError();
        }
        if (timedOut) {
            throw HttpTransportError(HttpTransportError::Kind::TimedOut, {});
        }
        if (transfer->networkCancelled) {
            throw HttpTransportError(HttpTransportError::Kind::NetworkCancelled, {});
        }
        if (transfer->result != CURLE_OK || transfer->status <= 0) {
            const QString detail = transfer->errorText[0] != '\0' ? QString::fromUtf8(transfer->errorText)
                                                                  : QString::fromUtf8(curl_easy_strerror(transfer->result));
            HttpTransportError::Kind kind = transportErrorKind(transfer->result);
            // A proxy that refused the tunnel (407 and the like): the
            // connection was never made, nothing was lost on it.
            if (transfer->connectStatus >= 300) {
                kind = HttpTransportError::Kind::CannotConnect;
            } else if (transfer->bodyRefused) {
                kind = HttpTransportError::Kind::ReplyTooLarge;
            } else if (transfer->headersRefused || (transfer->result == CURLE_OK && transfer->status <= 0)) {
                kind = HttpTransportError::Kind::NotHttp;
            }
            throw HttpTransportError(kind, detail);
        }

        HttpResponse response;
        response.status = transfer->status;
        response.headers = std::move(transfer->headers);
        response.body = std::move(transfer->body);
        response.url = url;

        const std::optional<QByteArray> location = response.header("Location");
        if (!isRedirect(response.status) || !location || location->isEmpty()) {
            co_return response;
        }
        const QUrl target = url.resolved(QUrl::fromEncoded(*location));
        const bool secureToPlain = url.scheme() == u"https" && target.scheme() == u"http";
        // Credentials never follow a redirect to another origin; such a
        // redirect, and one to a less safe or unknown scheme, is the answer.
        if (!target.isValid() || (target.scheme() != u"http" && target.scheme() != u"https") || secureToPlain
            || (carriesCredentials && !sameOrigin(url, target))) {
            co_return response;
        }
        // A write never turns into a read: only the redirects that keep the
        // method and body (307, 308) are followed; any other is the answer,
        // which the caller reads as that service's failure.
        if (method != "GET" && method != "HEAD" && response.status != 307 && response.status != 308) {
            co_return response;
        }
        const bool isRead = method == "GET" || method == "HEAD";
        if (redirects >= (isRead ? maximumRedirects : maximumWriteRedirects)) {
            throw HttpTransportError(HttpTransportError::Kind::TooManyRedirects, {});
        }
        if (response.status == 303) {
            body.clear();
            headers.removeIf([](const auto &header) {
                return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
            });
        }
        url = target;
    }
}

QUrl serviceBaseUrl(const char *environmentVariable, const QString &liveDefault)
{
    const QByteArray value = qgetenv(environmentVariable);
    if (!value.trimmed().isEmpty()) {
        return QUrl(QString::fromUtf8(value.trimmed()));
    }
    return QUrl(liveDefault);
}

} // namespace obrel
