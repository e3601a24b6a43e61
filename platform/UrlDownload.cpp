#include "platform/UrlDownload.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>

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
    // Data lengths not yet delivered; one queued operation delivers them all.
    // At most one is queued, and at most one per 20 ms: each wakes the main
    // thread, and the bar needs no more. The end or a new response delivers
    // what is left.
    std::atomic<uint64_t> pendingBytes{0};
    std::atomic<bool> dataQueued{false};
    std::chrono::steady_clock::time_point lastDataPost{};  // transfer thread
    std::shared_ptr<State> self;                           // keeps the state alive while the transfer may call back

    bool live() const { return owner && !cancelled && delegate; }

    static State* of(void* context) { return static_cast<State*>(context); }
    static std::shared_ptr<State> hold(void* context) { return of(context)->self; }

    static void onResponse(void* context, int64_t length) {
        addMainQueueOperation([s = hold(context), length] {
            s->deliverPending();
            if (s->live()) s->delegate->downloadDidReceiveResponse(*s->owner, length);
        });
    }
    static void onData(void* context, uint64_t length) {
        State* s = of(context);
        s->pendingBytes.fetch_add(length);
        auto now = std::chrono::steady_clock::now();
        if (s->dataQueued.load() || now - s->lastDataPost < std::chrono::milliseconds(20)) return;
        s->dataQueued.store(true);
        s->lastDataPost = now;
        addMainQueueOperation([h = s->self] {
            h->dataQueued.store(false);  // before taking the bytes: later ones queue anew
            h->deliverPending();
        });
    }
    static void onFinished(void* context) {
        addMainQueueOperation([s = hold(context)] {
            s->deliverPending();
            if (s->live()) s->delegate->downloadDidFinish(*s->owner);
        });
    }
    static void onFailed(void* context, const char* description, const char* url) {
        DownloadError error{description ? description : "download failed",
                            url ? std::optional<std::string>(url) : std::nullopt};
        addMainQueueOperation([s = hold(context), error] {
            if (s->live()) s->delegate->downloadDidFailWithError(*s->owner, error);
        });
    }
    void deliverPending() {
        uint64_t n = pendingBytes.exchange(0);
        if (n && live()) delegate->downloadDidReceiveDataOfLength(*owner, n);
    }

    void begin() {
        if (!live()) return;
        struct stat st {};
        if (destination.empty() || (!allowOverwrite && ::stat(destination.c_str(), &st) == 0)) {
            onFailed(this, destination.empty() ? "the download has no destination" : "the destination exists",
                     request.url.c_str());
            return;
        }
        vtl_download_events events{this, &State::onResponse, &State::onData, &State::onFinished, &State::onFailed};
        vtl_download_request r{};
        r.url = request.url.c_str();
        r.destination = destination.c_str();
        r.sha256 = request.sha256 ? request.sha256->c_str() : nullptr;
        r.allowPlainHttp = request.allowPlainHttp ? 1 : 0;
        r.deleteFileOnFailure = deleteOnFailure ? 1 : 0;
        r.timeoutSeconds = request.timeoutInterval > 0 ? static_cast<long>(request.timeoutInterval) : 60;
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

}  // namespace platform
