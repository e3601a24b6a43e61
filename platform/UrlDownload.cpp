#include "platform/UrlDownload.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/Module.h"
#include "platform/download/download_api.h"

namespace platform {

namespace {

const vtl_download_api* api() {
    static const vtl_download_api* const loaded = []() -> const vtl_download_api* {
        Module* m = Module::named("download");
        return m ? m->operations<vtl_download_api>("vtl_download_operations", vtl_download_api_usable) : nullptr;
    }();
    return loaded;
}

}  // namespace

// Shared by the download object and the operations the transfer thread queues
// on the main queue. The main-thread fields decide whether an event still
// reaches the delegate.
struct UrlDownload::State {
    UrlRequest request;
    UrlDownloadDelegate* delegate = nullptr;
    UrlDownload* owner = nullptr;  // main thread; null once the object is gone
    bool cancelled = false;        // main thread
    std::string destination;
    bool allowOverwrite = true;
    bool deleteOnFailure = false;
    void* transfer = nullptr;
    DownloadValidators validators;  // written by the transfer thread before its finished event
    std::shared_ptr<State> self;    // keeps the state alive while the transfer may call back

    // The transfer's events wait here, in the order they happened, until the
    // main thread takes them all at once: a response is never overtaken by
    // its own data, and lengths that pile up while the main thread is busy
    // merge into one. At most one operation that delivers is queued, and for
    // data at most one per 20 ms: each wakes the main thread, and the bar
    // needs no more. The next event or the end delivers what waits.
    struct Event {
        enum Kind { Response, Data, Retry, Finished, Failed } kind;
        int64_t length = 0;  // Response: the announced length; Data: bytes
        DownloadRetry retry;
        DownloadError error;
    };
    std::mutex eventsMutex;
    std::vector<Event> events;                           // guarded by eventsMutex
    bool deliveryQueued = false;                         // guarded by eventsMutex
    std::chrono::steady_clock::time_point lastQueued{};  // guarded by eventsMutex

    bool live() const { return owner && !cancelled && delegate; }

    static State* of(void* context) { return static_cast<State*>(context); }

    void post(Event event) {
        bool queue = false;
        {
            std::lock_guard lock(eventsMutex);
            if (event.kind == Event::Data && !events.empty() && events.back().kind == Event::Data)
                events.back().length += event.length;
            else events.push_back(std::move(event));
            auto now = std::chrono::steady_clock::now();
            bool soon = events.back().kind != Event::Data || now - lastQueued >= std::chrono::milliseconds(20);
            if (!deliveryQueued && soon) {
                deliveryQueued = queue = true;
                lastQueued = now;
            }
        }
        if (queue) addMainQueueOperation([h = self] { h->deliver(); });
    }
    // Main thread.
    void deliver() {
        std::vector<Event> taken;
        {
            std::lock_guard lock(eventsMutex);
            taken.swap(events);
            deliveryQueued = false;
        }
        // A callback may end the download (the object goes): check before each.
        for (const Event& e : taken) {
            if (!live()) return;
            switch (e.kind) {
            case Event::Response: delegate->downloadDidReceiveResponse(*owner, e.length); break;
            case Event::Data: delegate->downloadDidReceiveDataOfLength(*owner, static_cast<uint64_t>(e.length)); break;
            case Event::Retry: delegate->downloadWillRetry(*owner, e.retry); break;
            case Event::Finished: delegate->downloadDidFinish(*owner); break;
            case Event::Failed: delegate->downloadDidFailWithError(*owner, e.error); break;
            }
        }
    }

    static void onResponse(void* context, int64_t length) { of(context)->post({Event::Response, length, {}, {}}); }
    static void onData(void* context, uint64_t length) {
        of(context)->post({Event::Data, static_cast<int64_t>(length), {}, {}});
    }
    static void onRetrying(void* context, int attempt, int attempts, double pause, int resumes, const char* reason) {
        of(context)->post(
            {Event::Retry, 0, DownloadRetry{attempt, attempts, pause, resumes != 0, reason ? reason : ""}, {}});
    }
    static void onValidated(void* context, int notModified, const char* etag, const char* lastModified) {
        // Read on the main thread only after the finished event, which the
        // events' lock hands over.
        std::lock_guard lock(of(context)->eventsMutex);
        of(context)->validators = {notModified != 0, etag ? etag : "", lastModified ? lastModified : ""};
    }
    static void onFinished(void* context) { of(context)->post({Event::Finished, 0, {}, {}}); }
    static void onFailed(void* context, const char* description, const char* url) {
        DownloadError error{description ? description : "download failed",
                            url ? std::optional<std::string>(url) : std::nullopt};
        of(context)->post({Event::Failed, 0, {}, std::move(error)});
    }

    void begin() {
        if (!live()) return;
        struct stat st {};
        if (destination.empty() || (!allowOverwrite && ::stat(destination.c_str(), &st) == 0)) {
            onFailed(this, destination.empty() ? "the download has no destination" : "the destination exists",
                     request.url.c_str());
            return;
        }
        vtl_download_events events{this,
                                   &State::onResponse,
                                   &State::onData,
                                   &State::onFinished,
                                   &State::onFailed,
                                   &State::onRetrying,
                                   &State::onValidated};
        vtl_download_request r{};
        r.url = request.url.c_str();
        r.destination = destination.c_str();
        r.sha256 = request.sha256 ? request.sha256->c_str() : nullptr;
        r.allowPlainHttp = request.allowPlainHttp ? 1 : 0;
        r.deleteFileOnFailure = deleteOnFailure ? 1 : 0;
        r.timeoutSeconds = request.timeoutInterval > 0 ? static_cast<long>(request.timeoutInterval) : 60;
        r.retryPauses = request.retryPauses.data();
        r.retryCount = static_cast<int>(request.retryPauses.size());
        if (request.maximumLength && request.maximumLength->bytes > 0) {
            r.maxBytes = request.maximumLength->bytes;
            r.maxBytesReason = request.maximumLength->reason.c_str();
        }
        r.ifNoneMatch = request.ifNoneMatch ? request.ifNoneMatch->c_str() : nullptr;
        r.ifModifiedSince = request.ifModifiedSince ? request.ifModifiedSince->c_str() : nullptr;
        char error[512] = "";
        transfer = api()->start(&r, &events, error, sizeof error);
        if (!transfer) onFailed(this, error[0] ? error : "the download could not be started", request.url.c_str());
    }
};

std::unique_ptr<UrlDownload> UrlDownload::create(const UrlRequest& request, UrlDownloadDelegate& delegate,
                                                 std::string* error) {
    const vtl_download_api* a = api();
    if (!a) {
        if (error) *error = "the download module cannot be loaded";
        return nullptr;
    }
    char reason[512] = "";
    if (!a->checkUrl(request.url.c_str(), reason, sizeof reason)) {
        if (error) *error = reason;
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->request = request;
    state->delegate = &delegate;
    state->self = state;
    std::unique_ptr<UrlDownload> download(new UrlDownload(state));
    state->owner = download.get();
    addMainQueueOperation([state] { state->begin(); });
    return download;
}

UrlDownload::UrlDownload(std::shared_ptr<State> state) : state_(std::move(state)) {}

UrlDownload::~UrlDownload() {
    state_->owner = nullptr;
    if (state_->transfer) {
        api()->cancel(state_->transfer);
        api()->release(state_->transfer);  // no event is called after this
        state_->transfer = nullptr;
    }
    // Operations still queued hold their own reference; the cycle ends here.
    state_->self.reset();
}

void UrlDownload::setDeletesFileUponFailure(bool deletes) { state_->deleteOnFailure = deletes; }

void UrlDownload::setDestination(const std::string& path, bool allowOverwrite) {
    state_->destination = path;
    state_->allowOverwrite = allowOverwrite;
}

void UrlDownload::cancel() {
    state_->cancelled = true;
    if (state_->transfer) api()->cancel(state_->transfer);
}

const UrlRequest& UrlDownload::request() const { return state_->request; }

const DownloadValidators& UrlDownload::validators() const {
    std::lock_guard lock(state_->eventsMutex);
    return state_->validators;
}

}  // namespace platform
