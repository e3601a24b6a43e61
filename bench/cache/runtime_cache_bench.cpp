// The runtime cache against its peers, each in the same run, alternating,
// median of the per-pair ratios. The bundled archive is the whole JDK (a
// vendor's archive of its home).
//
// Second start: time from spawning the bootstrap to the first line of the
// Java program, the archive route with its cache entry in place, against the
// search route running the same JDK where it is installed.
//
// First start: the same, the archive route with an empty cache (it unpacks
// into the cache and computes the digest on the way), against the archive
// route with the cache turned off (today's unpacking into the temporary
// directory).
//
// Each run is stopped once its first line has arrived (the bootstrap would
// pause five seconds); what a stopped run leaves behind is removed outside
// the timing.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BenchBundles.h"
#include "bench/support/BenchSupport.h"
#include "platform/PlistValue.h"

namespace fs = std::filesystem;
using benchsupport::median;
using benchsupport::TimedChild;
using platform::PlistValue;

namespace {

// The launcher's own peak memory of the last run, in KiB: it is killed before
// it reaps the Java program, so wait4 reports the launcher alone.
long lastPeakKiB = 0;

double timeToFirstLine(const std::vector<std::string>& argv) {
    TimedChild child(argv, {.captureOut = true, .discardErr = true, .ownGroup = true});
    const std::string got = child.readLine();
    const double seconds = child.elapsed();
    child.kill();
    lastPeakKiB = child.wait().maxRssKiB;
    if (got != "first line\n") throw std::runtime_error("unexpected first line from " + argv[0] + ": " + got);
    return seconds;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// An application bundle whose launcher runs FirstLine.
std::string makeApp(const std::string& dir, const std::string& launcher, PlistValue::Dictionary top,
                    PlistValue::Dictionary vm) {
    fs::create_directories(dir + "/Contents/MacOS");
    fs::copy_file(launcher, dir + "/Contents/MacOS/Bench");
    for (auto& e : fs::directory_iterator(fs::path(launcher).parent_path()))
        if (e.path().filename().string().rfind("libvtl-", 0) == 0)
            fs::copy_file(e.path(), dir + "/Contents/MacOS/" + e.path().filename().string());
    top.emplace("CFBundleName", PlistValue::string("Bench"));
    top.emplace("CFBundleExecutable", PlistValue::string("Bench"));
    top.emplace("JavaVM", PlistValue::dictionary(std::move(vm)));
    benchsupport::writePlist(dir + "/Contents/Info.plist", std::move(top));
    return dir + "/Contents/MacOS/Bench";
}

struct Pairs {
    std::vector<double> ours, theirs, ratios;
    std::vector<double> oursPeakMiB, theirsPeakMiB;
};

// Alternating pairs; `before` runs outside the timing ahead of each run.
Pairs measure(int pairs, const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
              const std::function<void()>& beforeOurs, const std::function<void()>& beforeTheirs) {
    Pairs p;
    for (int i = 0; i < pairs; ++i) {
        double o = 0, t = 0;
        auto runOurs = [&] {
            beforeOurs();
            o = timeToFirstLine(ours);
            p.oursPeakMiB.push_back(lastPeakKiB / 1024.0);
        };
        auto runTheirs = [&] {
            beforeTheirs();
            t = timeToFirstLine(theirs);
            p.theirsPeakMiB.push_back(lastPeakKiB / 1024.0);
        };
        if (i % 2 == 0) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
        p.ours.push_back(o);
        p.theirs.push_back(t);
        p.ratios.push_back(o / t);
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) try {
    std::map<std::string, std::string> a;
    for (int i = 1; i + 1 < argc; i += 2) a[std::string(argv[i]).substr(2)] = argv[i + 1];
    const std::string launcher = fs::absolute(benchsupport::argument(a, "launcher")).string();
    const std::string classes = fs::absolute(benchsupport::argument(a, "classes")).string();
    const std::string jdk = fs::canonical(benchsupport::argument(a, "jdk")).string();
    const int pairs = a.count("pairs") ? std::atoi(a["pairs"].c_str()) : 15;

    const benchsupport::ScratchDirectory scratch("vtl-bench-cache");
    const std::string work = scratch.path();
    benchsupport::plainEnvironment();
    ::setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (work + "/cache").c_str(), 1);
    const std::string tmp = work + "/tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);

    // The whole JDK as a vendor ships it: one top folder that is its home.
    const std::string archive = work + "/jdk.tar.gz";
    run("tar -C '" + fs::path(jdk).parent_path().string() + "' -czf '" + archive + "' '" +
        fs::path(jdk).filename().string() + "'");
    std::printf("archive: the JDK at %s, %.1f MB compressed\n", jdk.c_str(), fs::file_size(archive) / 1e6);
    std::fflush(stdout);

    // The search route: the same JDK where it is installed, as a runtime bundle.
    const std::string rt = work + "/jdk.bundle";
    benchsupport::makeRuntimeBundle(rt, jdk);
    const PlistValue::Dictionary vm{{"MainClass", PlistValue::string("FirstLine")},
                                    {"ClassPath", PlistValue::string(classes)}};
    PlistValue::Dictionary searchVm = vm;
    searchVm.emplace("SearchSequence", PlistValue::array({PlistValue::string("R" + rt)}));
    const std::vector<std::string> search = {makeApp(work + "/Search.app", launcher, {}, searchVm)};
    const std::vector<std::string> cached = {makeApp(work + "/Cached.app", launcher, {}, vm)};
    const std::vector<std::string> today = {
        makeApp(work + "/Today.app", launcher, {{"vtl.runtimeCache", PlistValue::boolean(false)}}, vm)};
    for (const char* name : {"Cached", "Today"}) {
        fs::create_directories(work + "/" + name + ".app/Contents/Resources/app");
        fs::copy_file(archive, work + "/" + name + ".app/Contents/Resources/app/jre.tar.gz");
    }

    const std::string store = work + "/cache/vantorell/runtimes";
    auto emptyCache = [&] { fs::remove_all(store); };
    auto emptyTmp = [&] {
        for (auto& e : fs::directory_iterator(tmp)) fs::remove_all(e.path());
    };

    // Warm the page cache for all three; the cache's entry is then in place.
    timeToFirstLine(search);
    emptyTmp();
    timeToFirstLine(today);
    emptyTmp();
    timeToFirstLine(cached);
    emptyTmp();

    const Pairs second = measure(pairs, cached, search, emptyTmp, emptyTmp);
    std::printf(
        "second start to the first line, %d pairs: archive route from the cache median %.1f ms, search route "
        "median %.1f ms, median ratio %.3f (goal <= 1.05)\n",
        pairs, median(second.ours) * 1000, median(second.theirs) * 1000, median(second.ratios));
    std::fflush(stdout);

    const int firstPairs = pairs;
    // Each run of either kind follows the removal of the tree the run before
    // it left (in the cache or the temporary directory) and a sync, so that
    // neither pays for the other's file system work.
    auto cleanSlate = [&] {
        emptyTmp();
        emptyCache();
        ::sync();
    };
    const Pairs first = measure(firstPairs, cached, today, cleanSlate, cleanSlate);
    std::printf(
        "first start to the first line, %d pairs: archive route into the cache median %.1f ms, without the cache "
        "median %.1f ms, median ratio %.3f (goal <= 1.05)\n",
        firstPairs, median(first.ours) * 1000, median(first.theirs) * 1000, median(first.ratios));
    std::printf(
        "launcher peak memory (its own, median): first start into the cache %.1f MiB, without the cache %.1f MiB; "
        "second start from the cache %.1f MiB, search route %.1f MiB\n",
        median(first.oursPeakMiB), median(first.theirsPeakMiB), median(second.oursPeakMiB),
        median(second.theirsPeakMiB));
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_cache: %s\n", e.what());
    return 1;
}
