// Single-file benchmarks, each against its peer in the same run.
//
// Start-up: from spawning to the first line of the Java program (search
// route, no display): the bundle's own launcher, unpacked, against the single
// file made of it, on a first start (the cache emptied before) and on a later
// start (the cache as the first start left it). Rounds rotate the order; the
// median of the per-round ratios is reported. The single file's own peak
// memory (of the process started, over its life: its unpacking, and the
// launcher inside that it becomes) beside the unpacked launcher's, taken on
// the stand-in runtime: the JVM starts in the launcher's process, and its
// memory is the program's, not the start-up's.
//
// Unpacking: a bundle whose runtime archive is the whole JDK, packed into a
// single file; the payload's extraction as the starter does it (UnTar on
// zlib's inflater, in a process of its own: what a first start adds) against
// the archive route's extraction of the same runtime archive (the launcher's
// UnTar on ISA-L's), in pairs whose order alternates (--unpack-pairs, 9 by
// default), median of the per-pair ratios; and the peak memory of the
// process that unpacks the payload.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BenchBundles.h"
#include "bench/support/BenchSupport.h"
#include "mac_installer/SingleFile.h"
#include "mac_installer/UnTar.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using benchsupport::median;
using benchsupport::TimedChild;

void runOrThrow(const std::vector<std::string>& argv) {
    TimedChild child(argv, {.discardErr = false});
    if (!child.wait().succeeded) throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
}

// Whether a process of the group is still running (not yet a zombie,
// which the system's first process may take a while to collect).
bool groupRunning(pid_t group) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid pgrp ...
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == group &&
            state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

struct Start {
    double seconds = 0;
    long peakKiB = 0;  // of the started process itself
};

Start timeToFirstLine(const std::string& program) {
    TimedChild child({program}, {.captureOut = true, .discardErr = true, .ownGroup = true});
    const std::string got = child.readLine();
    Start s{child.elapsed(), 0};
    // The started process first, so that it reaps nothing below it: its peak
    // over its life (through its exec into the launcher inside) is its own.
    // Then the rest of its group, the Java program (its group lives on in it).
    ::kill(child.pid(), SIGKILL);
    s.peakKiB = child.wait().maxRssKiB;
    ::kill(-child.pid(), SIGKILL);
    // The single file's launcher and Java run in processes below the one
    // started: the next start waits until every process of this one has
    // ended, so that it does not share the CPUs with their ending.
    for (int i = 0; i < 2000 && groupRunning(child.pid()); ++i) ::usleep(250);
    if (got != "first line\n") throw std::runtime_error("unexpected first line from " + program + ": " + got);
    return s;
}

// Start-up times of a bundle's launcher unpacked and of its single file, on
// first starts (the cache emptied before) and later ones, in rounds whose
// order rotates; the peaks of the processes started.
struct Starts {
    std::vector<double> unpacked, first, later;
    long singlePeakKiB = 0, unpackedPeakKiB = 0;
};

Starts timeStarts(const std::string& unpacked, const std::string& single, const std::string& cache, int rounds) {
    auto first = [&] {
        fs::remove_all(cache);
        return timeToFirstLine(single);
    };
    timeToFirstLine(unpacked);  // the page cache warm for all three
    first();
    timeToFirstLine(single);
    Starts starts;
    for (int i = 0; i < rounds; ++i) {
        Start su, sf, sl;
        switch (i % 3) {
        case 0:
            su = timeToFirstLine(unpacked);
            sf = first();
            sl = timeToFirstLine(single);
            break;
        case 1:
            sf = first();
            sl = timeToFirstLine(single);
            su = timeToFirstLine(unpacked);
            break;
        default:
            sf = first();
            su = timeToFirstLine(unpacked);
            sl = timeToFirstLine(single);
            break;
        }
        starts.unpacked.push_back(su.seconds);
        starts.first.push_back(sf.seconds);
        starts.later.push_back(sl.seconds);
        starts.singlePeakKiB = std::max({starts.singlePeakKiB, sf.peakKiB, sl.peakKiB});
        starts.unpackedPeakKiB = std::max(starts.unpackedPeakKiB, su.peakKiB);
    }
    return starts;
}

double unpackSeconds(const std::function<UnTarOutcome(const std::string&)>& unpack, const std::string& destination) {
    fs::remove_all(destination);
    fs::create_directories(destination);
    const auto begun = Clock::now();
    const UnTarOutcome outcome = unpack(destination);
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    if (!outcome.ok()) throw std::runtime_error("unpacking failed: " + outcome.cause);
    fs::remove_all(destination);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) try {
    std::map<std::string, std::string> a;
    for (int i = 1; i + 1 < argc; i += 2) a[std::string(argv[i]).substr(2)] = argv[i + 1];
    const std::string tool = benchsupport::argument(a, "tool"), classes = benchsupport::argument(a, "classes"),
                      jdk = benchsupport::argument(a, "jdk");
    const int rounds = a.count("pairs") ? std::atoi(a["pairs"].c_str()) : 15;
    const bool withJdk = !a.count("jdk-payload") || a["jdk-payload"] != "no";
    const int unpackPairs = a.count("unpack-pairs") ? std::max(1, std::atoi(a["unpack-pairs"].c_str())) : 9;

    const benchsupport::ScratchDirectory scratch("vtl-bench-single");
    const std::string work = scratch.path();
    benchsupport::plainEnvironment();
    const std::string cache = work + "/cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    fs::create_directories(work + "/tmp");
    ::setenv("TMPDIR", (work + "/tmp").c_str(), 1);

    // --- start-up
    runOrThrow({jdk + "/bin/jar", "--create", "--file", work + "/first.jar", "-C", classes, "FirstLine.class"});
    runOrThrow({tool, "create", "--name", "Bench", "--main-class", "FirstLine", "--jar", work + "/first.jar",
                "--search", "R:" + jdk, "--out", work + "/Bench.app"});
    fs::create_directories(work + "/downloads");
    runOrThrow({tool, "pack", work + "/Bench.app", "--out", work + "/downloads/Bench.run"});
    const std::string unpacked = work + "/Bench.app/Contents/MacOS/Bench";
    const std::string single = work + "/downloads/Bench.run";
    std::printf("single file: %.1f MB (starter %.1f MB, the bundle's launcher %.1f MB)\n", fs::file_size(single) / 1e6,
                fs::file_size(fs::path(tool).parent_path() / "vtl-single") / 1e6, fs::file_size(unpacked) / 1e6);

    const Starts real = timeStarts(unpacked, single, cache, rounds);
    const std::vector<double>&u = real.unpacked, &f = real.first, &l = real.later;
    std::vector<double> firstRatios, laterRatios;
    for (size_t i = 0; i < u.size(); ++i) {
        firstRatios.push_back(f[i] / u[i]);
        laterRatios.push_back(l[i] / u[i]);
    }
    const long singlePeak = real.singlePeakKiB, unpackedPeak = real.unpackedPeakKiB;
    std::printf(
        "start-up to the first line, %d rounds: unpacked bundle median %.1f ms; single file first start %.1f ms "
        "(median ratio %.3f, goal <= 1.10), later start %.1f ms (median ratio %.3f, goal <= 1.03)\n",
        rounds, median(u) * 1000, median(f) * 1000, median(firstRatios), median(l) * 1000, median(laterRatios));
    std::printf(
        "peak memory with the JVM inside: single file process %.1f MiB, the unpacked bundle's launcher %.1f "
        "MiB\n",
        singlePeak / 1024.0, unpackedPeak / 1024.0);
    std::fflush(stdout);

    // The starter's own part, which the JVM's start (varying by milliseconds
    // from run to run) hides: the same bundle on a stand-in runtime that
    // prints its line at once; medians of the per-round differences.
    {
        const std::string runtime =
            benchsupport::makeStandInRuntime(work, jdk, VTL_BENCH_STAND_IN_JAVA, VTL_BENCH_STAND_IN_JLI).bundle;
        runOrThrow({tool, "create", "--name", "StandIn", "--main-class", "FirstLine", "--jar", work + "/first.jar",
                    "--search", "R:" + runtime, "--out", work + "/StandIn.app"});
        runOrThrow({tool, "pack", work + "/StandIn.app", "--out", work + "/downloads/StandIn.run"});
        const Starts standIn =
            timeStarts(work + "/StandIn.app/Contents/MacOS/StandIn", work + "/downloads/StandIn.run", cache, rounds);
        std::vector<double> firstMore, laterMore;
        for (size_t i = 0; i < standIn.unpacked.size(); ++i) {
            firstMore.push_back(standIn.first[i] - standIn.unpacked[i]);
            laterMore.push_back(standIn.later[i] - standIn.unpacked[i]);
        }
        std::printf(
            "the starter's own part (stand-in runtime), %d rounds: unpacked bundle median %.2f ms; the single file "
            "adds %.2f ms on a first start, %.2f ms on a later one (medians of the per-round differences)\n",
            rounds, median(standIn.unpacked) * 1000, median(firstMore) * 1000, median(laterMore) * 1000);
        std::printf(
            "peak memory on the stand-in runtime: single file process %.1f MiB (goal < 16), the unpacked bundle's "
            "launcher %.1f MiB\n",
            standIn.singlePeakKiB / 1024.0, standIn.unpackedPeakKiB / 1024.0);
        std::fflush(stdout);
    }
    if (!withJdk) return 0;

    // --- unpacking a payload with the whole JDK
    runOrThrow({tool, "create", "--name", "Jdk", "--main-class", "FirstLine", "--jar", work + "/first.jar", "--runtime",
                jdk, "--out", work + "/Jdk.app"});
    runOrThrow({tool, "pack", work + "/Jdk.app", "--out", work + "/downloads/Jdk.run"});
    const std::string archive = work + "/Jdk.app/Contents/Resources/app/jre.tar.gz";
    const std::string jdkRun = work + "/downloads/Jdk.run";
    platform::UniqueFd fd(::open(jdkRun.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char header[singlefile::kElfHeaderSize] = {};
    if (::pread(fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        throw std::runtime_error("cannot read " + jdkRun);
    const singlefile::Look look = singlefile::lookAt(fd.get(), fs::file_size(jdkRun), singlefile::elfImageEnd(header));
    if (look.kind != singlefile::Look::Kind::singleFile) throw std::runtime_error(jdkRun + ": " + look.problem);
    std::printf("JDK single file: payload %.1f MB, runtime archive %.1f MB\n", look.trailer.payloadLength / 1e6,
                fs::file_size(archive) / 1e6);
    auto route = [&](const std::string& dest) {
        return UnTar::untar(archive, dest,
                            static_cast<int32_t>(std::min<uintmax_t>(fs::file_size(archive) * 3, INT32_MAX)), {});
    };
    // As the starter unpacks it: its own inflater, so a process of its own.
    long unpackPeakKiB = 0;
    auto payload = [&](const std::string& dest) {
        TimedChild child({VTL_BENCH_SINGLE_UNPACK, jdkRun, dest}, {.captureOut = true, .discardErr = false});
        const std::string peak = child.readAll();
        const TimedChild::End end = child.wait();
        unpackPeakKiB = std::max(unpackPeakKiB, std::atol(peak.c_str()));
        return end.succeeded ? UnTarOutcome()
                             : UnTarOutcome(UnTarOutcome::Kind::failed, "the starter's extraction failed");
    };
    std::vector<double> r, p, verify, ratios;
    for (int i = 0; i < unpackPairs; ++i) {
        const auto begun = Clock::now();
        if (singlefile::verifyPayload(fd.get(), look.trailer)) throw std::runtime_error("digest check failed");
        verify.push_back(std::chrono::duration<double>(Clock::now() - begun).count());
        double rs, ps;
        if (i % 2 == 0) {
            rs = unpackSeconds(route, work + "/route");
            ps = unpackSeconds(payload, work + "/payload");
        } else {
            ps = unpackSeconds(payload, work + "/payload");
            rs = unpackSeconds(route, work + "/route");
        }
        r.push_back(rs);
        p.push_back(ps);
        ratios.push_back(ps / rs);
    }
    std::printf(
        "unpacking, %d pairs: the archive route's extraction of the JDK %.0f ms; the single file's payload "
        "extraction %.0f ms (median ratio %.3f, goal <= 1.05; pairs from %.3f to %.3f), its digest check %.0f ms; "
        "peak memory of the payload's extraction %.1f MiB (goal < 16)\n",
        unpackPairs, median(r) * 1000, median(p) * 1000, median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
        median(verify) * 1000, unpackPeakKiB / 1024.0);
    std::fflush(stdout);

    // The whole first start with the JDK, the caches emptied before each: the
    // unpacked bundle (archive route) against the single file.
    const std::string jdkApp = work + "/Jdk.app/Contents/MacOS/Jdk";
    std::vector<double> bundleFirst, singleFirst, firstJdkRatios;
    long jdkPeak = 0;
    for (int i = 0; i < 3; ++i) {
        Start b, s1;
        if (i % 2 == 0) {
            fs::remove_all(cache);
            b = timeToFirstLine(jdkApp);
            fs::remove_all(cache);
            s1 = timeToFirstLine(jdkRun);
        } else {
            fs::remove_all(cache);
            s1 = timeToFirstLine(jdkRun);
            fs::remove_all(cache);
            b = timeToFirstLine(jdkApp);
        }
        bundleFirst.push_back(b.seconds);
        singleFirst.push_back(s1.seconds);
        firstJdkRatios.push_back(s1.seconds / b.seconds);
        jdkPeak = std::max(jdkPeak, s1.peakKiB);
    }
    std::printf(
        "first start with the JDK, 3 rounds: the unpacked bundle %.0f ms, the single file %.0f ms (median ratio "
        "%.3f); the single file process's peak memory over its life, %.1f MiB (its unpacking, then the launcher "
        "inside it becomes, whose archive route unpacks the runtime, then the JVM)\n",
        median(bundleFirst) * 1000, median(singleFirst) * 1000, median(firstJdkRatios), jdkPeak / 1024.0);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "vtl_bench_single: %s\n", e.what());
    return 1;
}
