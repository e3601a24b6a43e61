// Bootstrap benchmarks, each against its peer in the same run.
//
// Start-up: time from spawning the bootstrap (search route, no display) to
// the first line on the Java program's standard output, against spawning the
// JDK's bin/java on the same class directly; alternating, median of the
// per-pair ratios with their quartiles, and the median of the per-pair
// differences. The five-second pause comes after the child's start, so each
// run is stopped once its first line has arrived. Twice: the runtime named by
// the search sequence, and found in the standard locations (through
// JAVA_HOME, which names the same JDK). A JVM's start varies by milliseconds
// from run to run on a busy machine, which hides the launcher's own part; so
// the same route is also timed on a stand-in runtime whose bin/java and
// launcher library print the line at once (beside the JDK's release file,
// which the runtime check reads), against that bin/java started directly: the
// difference is what the launcher itself adds.
//
// Download: a 150 MB archive from a loopback HTTP server through the
// delegate's download (libcurl module, callbacks on the main queue, SHA-256
// checked), against the curl command line on the same URL, and against curl
// with its output hashed on the way (the same work); alternating, median
// throughputs of 9 rounds. Peak memory of each: ours as the rise of this
// process's peak over what it held before, the others from wait4.
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BenchBundles.h"
#include "bench/support/BenchSupport.h"
#include "mac_installer/AppDelegate.h"
#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"
#include "platform/PlistValue.h"
#include "platform/ProcessInfo.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::PlistValue;

namespace {

using benchsupport::median;
using benchsupport::TimedChild;

// The value below which the fraction q of the samples lie (nearest rank).
double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// Seconds until the first line on standard output; the process group is then ended.
double timeToFirstLine(const std::vector<std::string>& argv) {
    TimedChild child(argv, {.captureOut = true, .discardErr = true, .ownGroup = true});
    const std::string got = child.readLine();
    const double seconds = child.elapsed();
    child.kill();
    child.wait();
    if (got != "first line\n") throw std::runtime_error("unexpected first line from " + argv[0] + ": " + got);
    return seconds;
}

TimedChild::End runToEnd(const std::vector<std::string>& argv) {
    TimedChild child(argv, {.discardErr = true, .ownGroup = true});
    const auto end = child.wait();
    if (!end.succeeded) throw std::runtime_error(argv[0] + " failed");
    return end;
}

// A line of this process's /proc status in KiB (VmRSS, VmHWM).
long ownStatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

// Starts this process's peak resident memory afresh from its current size.
void resetOwnPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

}  // namespace

int main(int argc, char** argv) try {
    platform::setProcessArguments(argc, argv);
    std::map<std::string, std::string> a;
    for (int i = 1; i + 1 < argc; i += 2) a[std::string(argv[i]).substr(2)] = argv[i + 1];
    // The bootstrap's Java program runs in the application bundle's directory.
    std::string launcher = fs::absolute(benchsupport::argument(a, "launcher")).string();
    std::string classes = fs::absolute(benchsupport::argument(a, "classes")).string();
    std::string jdk = benchsupport::argument(a, "jdk");
    int pairs = a.count("pairs") ? std::atoi(a["pairs"].c_str()) : 101;
    size_t megabytes = a.count("download-mb") ? std::strtoul(a["download-mb"].c_str(), nullptr, 10) : 150;

    const benchsupport::ScratchDirectory scratch("vtl-bench");
    const std::string work = scratch.path();
    benchsupport::plainEnvironment();
    ::setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);

    // --- start-up
    std::string rt = work + "/jdk.bundle";
    benchsupport::makeRuntimeBundle(rt, jdk);
    // An application bundle as vtl-bundle makes one: the launcher with the
    // libraries and modules beside it. Each has a copy of its own, since the
    // launcher finds its bundle from its resolved path.
    auto makeApp = [&](const std::string& name, std::optional<std::string> runtime) {
        const std::string contents = work + "/" + name + ".app/Contents";
        fs::create_directories(contents + "/MacOS");
        fs::copy_file(launcher, contents + "/MacOS/Bench");
        for (auto& e : fs::directory_iterator(fs::path(launcher).parent_path()))
            if (e.is_regular_file() && e.path().filename().string().rfind("lib", 0) == 0)
                fs::copy_file(e.path(), contents + "/MacOS/" + e.path().filename().string());
        PlistValue::Dictionary javaVM{{"MainClass", PlistValue::string("FirstLine")},
                                      {"ClassPath", PlistValue::string(classes)}};
        if (runtime) javaVM.emplace("SearchSequence", PlistValue::array({PlistValue::string("R" + *runtime)}));
        benchsupport::writePlist(contents + "/Info.plist", {{"CFBundleName", PlistValue::string("Bench")},
                                                            {"CFBundleExecutable", PlistValue::string("Bench")},
                                                            {"JavaVM", PlistValue::dictionary(std::move(javaVM))}});
        return contents + "/MacOS/Bench";
    };
    const std::string app = makeApp("Bench", rt);
    // The same application without a search sequence: the standard locations,
    // where JAVA_HOME names the same JDK (nothing is found before it here).
    const std::string standardApp = makeApp("Standard", std::nullopt);
    ::setenv("JAVA_HOME", jdk.c_str(), 1);
    std::vector<std::string> direct = {jdk + "/bin/java", "-cp", classes, "FirstLine"};
    struct Pairs {
        std::vector<double> ours, theirs, ratios, differences;
    };
    auto timePairs = [&](const std::vector<std::string>& bootstrap, const std::vector<std::string>& peer) {
        timeToFirstLine(bootstrap);  // warm the page cache for both
        timeToFirstLine(peer);
        Pairs p;
        for (int i = 0; i < pairs; ++i) {
            double b, d;
            if (i % 2 == 0) {
                b = timeToFirstLine(bootstrap);
                d = timeToFirstLine(peer);
            } else {
                d = timeToFirstLine(peer);
                b = timeToFirstLine(bootstrap);
            }
            p.ours.push_back(b);
            p.theirs.push_back(d);
            p.ratios.push_back(b / d);
            p.differences.push_back(b - d);
        }
        return p;
    };
    auto startUp = [&](const char* route, const std::vector<std::string>& bootstrap) {
        const Pairs p = timePairs(bootstrap, direct);
        std::printf(
            "start-up to the first line (%s), %d pairs: bootstrap median %.1f ms, bin/java median %.1f ms, "
            "median ratio %.3f (quartiles %.3f-%.3f; goal <= 1.02), median difference %.2f ms\n",
            route, pairs, median(p.ours) * 1000, median(p.theirs) * 1000, median(p.ratios), quantile(p.ratios, 0.25),
            quantile(p.ratios, 0.75), median(p.differences) * 1000);
        std::fflush(stdout);
    };
    startUp("search sequence", {app});
    startUp("standard locations", {standardApp});
    {
        const benchsupport::StandInRuntime standIn =
            benchsupport::makeStandInRuntime(work, jdk, VTL_BENCH_STAND_IN_JAVA, VTL_BENCH_STAND_IN_JLI);
        const std::string standInApp = makeApp("StandIn", standIn.bundle);
        const Pairs p = timePairs({standInApp}, {standIn.home + "/bin/java"});
        std::printf(
            "the launcher's own part (search sequence, stand-in runtime), %d pairs: bootstrap median %.2f ms, "
            "stand-in median %.2f ms, median difference %.2f ms (quartiles %.2f-%.2f)\n",
            pairs, median(p.ours) * 1000, median(p.theirs) * 1000, median(p.differences) * 1000,
            quantile(p.differences, 0.25) * 1000, quantile(p.differences, 0.75) * 1000);
        std::fflush(stdout);
    }

    // --- download
    std::string root = work + "/root";
    fs::create_directories(root);
    std::string archive = root + "/jre.tar.gz";
    {
        std::ofstream out(archive, std::ios::binary);
        std::mt19937_64 rng(1);
        std::vector<uint64_t> block(1 << 17);
        for (size_t written = 0; written < megabytes * 1000000; written += block.size() * 8) {
            for (auto& w : block) w = rng();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    double size = static_cast<double>(fs::file_size(archive));
    // This program's own bundle (its directory) names the digest, so that the
    // delegate takes the http: location, and checks it as it would.
    std::string exeDir = platform::executableDirectory();
    benchsupport::writePlist(exeDir + "/Info.plist", {{"CFBundleName", PlistValue::string("Bench")},
                                                      {"vtl.jreSha256", PlistValue::string(sha256OfFile(archive))}});

    std::vector<std::string> serverArgv = {"python3", std::string(VTL_SOURCE_DIR) + "/tests/bootstrap/http_server.py",
                                           "--root", root};
    TimedChild server(serverArgv, {.captureOut = true, .discardErr = true, .ownGroup = true});
    std::string line = server.readLine();
    if (!line.starts_with("PORT ")) throw std::runtime_error("server did not start");
    if (line.ends_with('\n')) line.pop_back();
    std::string url = "http://127.0.0.1:" + line.substr(5) + "/file/jre.tar.gz";

    AppDelegate delegate;
    auto ourDownload = [&] {
        std::string dir = work + "/ours";
        fs::remove_all(dir);
        fs::create_directories(dir);
        delegate.tempDir = dir;
        delegate.downloadConditionLock = std::make_unique<platform::ConditionLock>(0);
        delegate.expectedLength = -1;
        delegate.bytesReceived = 0;
        auto begun = Clock::now();
        std::string dest = dir + "/jre.tar.gz";
        platform::addMainQueueOperation(
            [&] { delegate.endDownload(delegate.startDownload(std::string("Bench"), url, dest)); });
        while (delegate.downloadConditionLock->condition() != 1) {
            platform::waitForMainQueueOperation(20);
            platform::drainMainQueue();
        }
        double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        if (fs::file_size(dest) != fs::file_size(archive)) throw std::runtime_error("short download");
        return seconds;
    };
    // The peers' peak comes from /usr/bin/time, whose child starts small;
    // wait4 on a child of this process would count this process's size too.
    long curlPeakKiB = 0, curlDigestPeakKiB = 0;
    const std::string peakFile = work + "/peak";
    auto peakOf = [&](std::vector<std::string> argv, long& peak) {
        argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
        double seconds = runToEnd(argv).seconds;
        std::ifstream in(peakFile);
        long kib = 0;
        in >> kib;
        peak = std::max(peak, kib);
        return seconds;
    };
    auto curlDownload = [&] {
        std::string dest = work + "/curl.tar.gz";
        fs::remove(dest);
        return peakOf({"curl", "-s", "-f", "-o", dest, url}, curlPeakKiB);
    };
    // The same work as ours: the transfer, the file and its digest, at once.
    auto curlDigestDownload = [&] {
        std::string dest = work + "/curl.tar.gz";
        fs::remove(dest);
        return peakOf({"sh", "-c", "set -e; curl -s -f \"$1\" | tee \"$2\" | sha256sum >/dev/null", "sh", url, dest},
                      curlDigestPeakKiB);
    };
    // Ours runs in this process: its peak is this process's peak above what it held before.
    long beforeKiB = ownStatusKiB("VmRSS:");
    resetOwnPeak();
    ourDownload();
    curlDownload();
    curlDigestDownload();
    std::vector<double> ourRates, curlRates, curlDigestRates;
    for (int i = 0; i < 9; ++i) {
        double o, k, h;
        if (i % 2 == 0) {
            o = ourDownload();
            k = curlDownload();
            h = curlDigestDownload();
        } else {
            h = curlDigestDownload();
            k = curlDownload();
            o = ourDownload();
        }
        ourRates.push_back(size / o / 1e6);
        curlRates.push_back(size / k / 1e6);
        curlDigestRates.push_back(size / h / 1e6);
    }
    long ourPeakKiB = ownStatusKiB("VmHWM:");
    std::printf(
        "download of %.0f MB from the loopback server, 9 rounds: ours (with SHA-256) median %.0f MB/s, "
        "curl median %.0f MB/s (ratio %.3f, goal >= 0.9), curl | tee | sha256sum median %.0f MB/s (ratio %.3f)\n",
        size / 1e6, median(ourRates), median(curlRates), median(ourRates) / median(curlRates), median(curlDigestRates),
        median(ourRates) / median(curlDigestRates));
    std::printf(
        "download peak memory: ours %.1f MiB above the %.1f MiB this process held before (peak %.1f MiB; goal "
        "< 16 MiB), curl %.1f MiB, curl | tee | sha256sum %.1f MiB (the largest of its three)\n",
        (ourPeakKiB - beforeKiB) / 1024.0, beforeKiB / 1024.0, ourPeakKiB / 1024.0, curlPeakKiB / 1024.0,
        curlDigestPeakKiB / 1024.0);
    server.kill();
    server.wait();
    fs::remove(exeDir + "/Info.plist");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_bootstrap: %s\n", e.what());
    return 1;
}
