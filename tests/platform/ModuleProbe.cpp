// Reaches the two modules beside it as the application does: a notice (the
// GUI module's display check) and a download (the download module's URL check).
#include <cstdio>
#include <string>

#include "platform/Notice.h"
#include "platform/UrlDownload.h"

namespace {

struct Ignored : platform::UrlDownloadDelegate {
    void downloadDidReceiveResponse(platform::UrlDownload&, int64_t) override {}
    void downloadDidReceiveDataOfLength(platform::UrlDownload&, uint64_t) override {}
    void downloadDidFinish(platform::UrlDownload&) override {}
    void downloadDidFailWithError(platform::UrlDownload&, const platform::DownloadError&) override {}
};

}  // namespace

int main() {
    platform::displayNotice("Probe", "notice");
    platform::UrlRequest request;
    request.url = "file:///nonexistent";
    Ignored delegate;
    std::string error;
    auto download = platform::UrlDownload::create(request, delegate, &error);
    std::printf("download: %s\n", download ? "created" : error.c_str());
    return 0;
}
