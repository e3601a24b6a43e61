// Extraction of a JDK runtime archive and of an archive of 50,000 small files:
// this system's reader against bsdtar and GNU tar, and against the inflaters'
// own floors, ISA-L's (isal_inflate to nowhere, the floor of this reader) and
// zlib's (gzread to nowhere); then the indexed archive that vtl-bundle packs
// from the JDK through the archive route (AppDelegate::handleTar, as the
// bootstrap runs it) against bsdtar on it and GNU tar on the uncompressed tar,
// on all CPUs and on one, and the small files through the route. Runs
// alternate, nine of each by default; each
// run is a child process, timed on the wall clock, with its peak resident
// memory. Peak memory of this system's reader is also shown on a second,
// smaller archive.
//
//   vtl_bench_untar [--jdk DIR] [--runs N] [--work DIR] [--one-cpu CPU] [--small-files]
#include <isa-l/igzip_lib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "bundle_tool/RuntimeArchive.h"
#include "mac_installer/AppDelegate.h"
#include "mac_installer/GzipIndex.h"
#include "mac_installer/UnTar.h"
#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"
#include "platform/ProcessInfo.h"

using benchsupport::median;
namespace fs = std::filesystem;

namespace {

// One finished child run, as runChild fills it in. A failed run yields no Sample, because the
// program ends there.
struct Sample {
    double seconds;
    long maxRssKiB;        // from wait4: never below this process's own, which the child shares until exec
    long ownPeakKiB = -1;  // the child's own peak (VmHWM), when it reports one
};

// The peak resident memory of this process's own image, not counting what it
// shared with its parent before exec (which wait4's figure includes).
void reportOwnPeak() {
    // A status file that cannot be opened skips the loop and prints nothing; the parent then keeps
    // -1 for this run.
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    // A line such as "VmHWM:    5120 kB" is read from just after its six-character label. atol
    // passes over the blanks and stops at the unit, so "peak 5120" goes out. runChild searches for
    // that word and blank, so both places must change together.
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) std::printf("peak %ld\n", std::atol(line + 6));
    if (f) std::fclose(f);
}

// The handler belongs to the whole function, so a child that cannot be started ends the benchmark
// just as one that fails does, and no failed run enters a median. By the time the handler runs,
// the TimedChild is already destroyed, which kills and reaps a child not yet waited for.
Sample runChild(const std::vector<std::string>& argv) try {
    benchsupport::TimedChild child(argv, {.captureOut = true});
    // Output is read to its end before the wait: a child that filled the pipe with nobody reading
    // would block, and the wait would not return.
    const std::string text = child.readAll();
    const auto end = child.wait();
    if (!end.succeeded) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), end.status);
        std::exit(1);
    }
    Sample s{end.seconds, end.maxRssKiB};
    // Skips the five characters of "peak " and reads the number after them, so "peak 5120" gives
    // 5120.
    if (auto at = text.find("peak "); at != std::string::npos) s.ownPeakKiB = std::atol(text.c_str() + at + 5);
    return s;
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::exit(1);
}

// Runs a preparation step, outside the timed runs. A status other than 0 ends the program before a
// measurement can start on its result.
void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string findJdk() {
    // The two fixed paths come first, so the choice is the same wherever one of them exists.
    // Otherwise the first real directory holding lib/libjli.so wins, in whatever order the system
    // lists them. An empty result makes main ask for --jdk.
    for (const char* c : {"/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/java-17-openjdk-arm64"})
        if (fs::is_directory(c)) return c;
    for (const auto& e : fs::directory_iterator("/usr/lib/jvm"))
        if (!e.is_symlink() && fs::exists(e.path() / "lib/libjli.so")) return e.path().string();
    return {};
}

long selfPeak() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, the same unit as the wait4 figures that main explains with it.
    return usage.ru_maxrss;
}

int extractMode(const char* archive, const char* destination) {
    const UnTarOutcome outcome =
        UnTar::untar(archive, destination, 300000000, [](const std::optional<std::string>&, double) {});
    // The peak is printed whatever the outcome; a failed extraction still returns 1, and that
    // status stops the parent.
    reportOwnPeak();
    if (!outcome.ok()) std::fprintf(stderr, "extraction failed: %s\n", outcome.cause.c_str());
    return outcome.ok() ? 0 : 1;
}

// Swallows the route's progress updates, so that handleTar can run without a window.
struct NoBar : platform::ProgressIndicator {
    void setDoubleValue(double) override {}
    void setIndeterminate() override {}
};

// The archive route as the bootstrap runs it: AppDelegate::handleTar on a
// worker thread, the main thread running the queued progress operations on
// a bar. The runtime goes into destination/jre.bundle, or with the runtime
// cache into a cache of its own in destination/cache, new for every run (a
// first start; never the user's cache).
int routeMode(const char* archive, const char* destination, bool cache) {
    ::setenv("XDG_CACHE_HOME", (std::string(destination) + "/cache").c_str(), 1);
    if (!cache) ::setenv("VANTORELL_RUNTIME_CACHE", "off", 1);
    AppDelegate delegate;
    NoBar bar;
    delegate.progressBar = &bar;
    delegate.tempDir = destination;
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread worker([&] {
        platform::FileManager fileManager;
        try {
            ok = delegate.handleTar(archive, fileManager).runtime.has_value();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "route failed: %s\n", e.what());
        }
        done = true;
        platform::addMainQueueOperation([] {});
    });
    while (!done) {
        platform::waitForMainQueueOperation(100);
        platform::drainMainQueue();
    }
    worker.join();
    platform::drainMainQueue();
    reportOwnPeak();
    return ok ? 0 : 1;
}

// ISA-L's streaming inflate of every gzip member, 256 KiB reads and output
// buffer, output discarded: the floor of this system's gzip stream.
int isalMode(const char* archive) {
    FILE* f = std::fopen(archive, "rb");
    if (!f) return 1;
    // The inflater's state contains its own history and output buffers, so it is kept on the heap
    // and not on the stack.
    auto state = std::make_unique<inflate_state>();
    std::vector<uint8_t> in(256 * 1024), out(256 * 1024);
    isal_inflate_init(state.get());
    // Set after the init, which puts the flag back to raw deflate. With ISAL_GZIP the inflater
    // reads the member's header and trailer itself.
    state->crc_flag = ISAL_GZIP;
    long long total = 0;
    size_t n = 0;
    while ((n = std::fread(in.data(), 1, in.size(), f)) > 0) {
        state->next_in = in.data();
        state->avail_in = static_cast<uint32_t>(n);
        while (state->avail_in > 0) {
            // Each call writes over the same buffer from its start, which is how the output is
            // discarded; only its size is added up.
            state->next_out = out.data();
            state->avail_out = static_cast<uint32_t>(out.size());
            if (isal_inflate(state.get()) < 0) return 1;
            total += static_cast<long long>(out.size() - state->avail_out);
            if (state->block_state == ISAL_BLOCK_FINISH) {
                // The init also clears the input fields, so the unread rest is saved and put back.
                // With 1,000 bytes left after a member's end, the next call starts on those 1,000
                // as a new member.
                uint8_t* rest = state->next_in;
                const uint32_t left = state->avail_in;
                isal_inflate_init(state.get());
                state->crc_flag = ISAL_GZIP;
                state->next_in = rest;
                state->avail_in = left;
            }
        }
    }
    for (;;) {  // what the last input left inside the inflater
        state->next_out = out.data();
        state->avail_out = static_cast<uint32_t>(out.size());
        if (isal_inflate(state.get()) < 0) return 1;
        const size_t got = out.size() - state->avail_out;
        total += static_cast<long long>(got);
        // Input can run out just as the output buffer is full, with decoded bytes still inside the
        // inflater. These calls have no input and fetch such bytes until one brings none.
        if (got == 0) break;
    }
    std::fclose(f);
    reportOwnPeak();
    // An archive that gave no bytes counts as a failure, so a floor is not timed over nothing.
    return total > 0 ? 0 : 1;
}

// 50,000 files of 1 to 4 KiB (incompressible) in 500 directories.
void makeSmallFiles(const std::string& root) {
    // A fixed seed gives the same sizes and bytes each time, so results from separate runs of the
    // benchmark rest on the same files.
    uint32_t seed = 2463534242u;
    std::vector<char> data;
    for (int d = 0; d < 500; ++d) {
        const std::string dir = root + "/d" + std::to_string(d);
        fs::create_directories(dir);
        for (int i = 0; i < 100; ++i) {
            // The remainder is 0 to 3072, so sizes run from 1024 to 4096. The first file takes the
            // seed itself: 2463534242 % 3073 is 2332, which makes 3356 bytes. Later sizes follow
            // from the generator's last state.
            data.resize(1024 + seed % 3073);  // 1 to 4 KiB
            for (auto& c : data) {
                // One xorshift step for each byte, of which the low eight bits are kept. The state
                // must not start at 0, from which these shifts never leave.
                seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
                c = static_cast<char>(seed);
            }
            FILE* f = std::fopen((dir + "/f" + std::to_string(i)).c_str(), "wb");
            // fclose is checked as well, since buffered data may reach the disk only then and fail
            // there.
            if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) std::exit(1);
        }
    }
}

// An uncompressed tar as an indexed archive, its slices deflated side by side.
void indexTar(const std::string& tar, const std::string& out) {
    FILE* in = std::fopen(tar.c_str(), "rb");
    FILE* to = std::fopen(out.c_str(), "wb");
    if (!in || !to) std::exit(1);
    // Bounds how many slices are in memory at once. hardware_concurrency may return 0 when the
    // count is unknown, and the floor of 2 covers that.
    const unsigned window = std::max(2u, std::thread::hardware_concurrency());
    std::deque<std::future<std::string>> pending;
    std::vector<char> slice(gzindex::kSliceSize);
    uint64_t offset = 0;
    // Takes the oldest slice, waiting for it if need be. Slices may finish in any order, but the
    // members must stand in the file in the tar's order.
    auto writeFront = [&] {
        const std::string member = pending.front().get();
        pending.pop_front();
        if (member.empty() || std::fwrite(member.data(), 1, member.size(), to) != member.size()) std::exit(1);
    };
    // offset is where the slice begins in the uncompressed tar. It grows only after the body, so
    // the first slice gets 0 and the second gets the first one's length; the last may be shorter
    // than kSliceSize.
    for (size_t n; (n = std::fread(slice.data(), 1, slice.size(), in)) > 0; offset += n) {
        // The task owns a copy of the bytes, because the next fread overwrites slice, and takes
        // offset by value, because the loop changes it. The async policy makes the work start now
        // and not at get().
        pending.push_back(std::async(std::launch::async, [data = std::string(slice.data(), n), offset] {
            return gzindex::compressMember(data, offset, 6);
        }));
        if (pending.size() >= window) writeFront();
    }
    while (!pending.empty()) writeFront();
    std::fclose(in);
    // The last buffered bytes are written by this fclose, so its failure means an incomplete
    // archive.
    if (std::fclose(to) != 0) std::exit(1);
}

// Results by tool name, so the names within one list must differ or their samples would mix. Times
// keep a value for each round, the peaks only the highest.
struct Measured {
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, long> rss, ownPeak;
};

// Every tool once per round, on a fresh destination, in turn: forwards in
// even rounds and backwards in odd ones, so that no tool always follows the
// same one. Before each run what the last one wrote is removed and flushed
// (sync), so that no run pays for another's writeback; the archives stay in
// the page cache for all of them alike.
Measured measure(const std::vector<std::pair<std::string, std::vector<std::string>>>& tools, int runs,
                 const std::string& dest) {
    Measured m;
    for (int round = 0; round < runs; ++round) {
        for (size_t k = 0; k < tools.size(); ++k) {
            const auto& [name, argv] = tools[round % 2 == 0 ? k : tools.size() - 1 - k];
            fs::remove_all(dest);
            fs::create_directory(dest);
            ::sync();
            const Sample s = runChild(argv);
            m.times[name].push_back(s.seconds);
            m.rss[name] = std::max(m.rss[name], s.maxRssKiB);
            m.ownPeak[name] = std::max(m.ownPeak[name], s.ownPeakKiB);
        }
    }
    return m;
}

// The median of the per-round ratios a / b (each round runs both), with the
// lowest and highest, as "median (min-max)".
std::string pairedRatio(Measured& m, const std::string& a, const std::string& b) {
    std::vector<double> ratios;
    const auto& ta = m.times[a];
    const auto& tb = m.times[b];
    for (size_t i = 0; i < ta.size() && i < tb.size(); ++i) ratios.push_back(ta[i] / tb[i]);
    if (ratios.empty()) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.3f (%.3f-%.3f)", median(ratios),
                  *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return text;
}

void printTable(const char* title, const std::vector<std::pair<std::string, std::vector<std::string>>>& tools,
                Measured& m) {
    std::printf("\n%s\n%-16s %9s %9s %9s %14s %14s\n", title, "extraction", "median s", "min s", "max s",
                "wait4 RSS KiB", "own peak KiB");
    for (const auto& [name, argv] : tools) {
        const auto& t = m.times[name];
        // The string made by to_string lives until the whole printf call is over, so its c_str()
        // is valid there.
        std::printf("%-16s %9.3f %9.3f %9.3f %14ld %14s\n", name.c_str(), median(t),
                    *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()), m.rss[name],
                    m.ownPeak[name] > 0 ? std::to_string(m.ownPeak[name]).c_str() : "-");
    }
}

// zlib's inflate of the archive with the reader's own buffer sizes, output discarded.
int inflateMode(const char* archive) {
    gzFile f = gzopen(archive, "rb");
    if (!f) return 1;
    // zlib accepts a buffer size only before the first read, so this stands directly after the
    // open.
    gzbuffer(f, 16384);
    static char buffer[32768];
    long long total = 0;
    // gzread goes on from one gzip member to the next by itself, so no reset is needed as in
    // isalMode.
    for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) total += n;
    gzclose(f);
    reportOwnPeak();
    return total > 0 ? 0 : 1;
}

using Tools = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The 50,000 small files alone, plain and indexed: the extraction and the
// archive route against GNU tar and bsdtar on the same archive, on the CPUs
// the benchmark runs on and on the one CPU oneCpu.
int smallFilesOnly(const std::string& self, const std::string& work, int runs, const std::string& oneCpu) {
    const std::string many = work + "/many.tar.gz", manyTree = work + "/many", dest = work + "/out";
    const std::string manyIndexed = work + "/many-indexed.tar.gz";
    makeSmallFiles(manyTree);
    shell("tar -czf '" + many + "' -C '" + manyTree + "' .");
    fs::remove_all(manyTree);
    shell("gzip -dc '" + many + "' >'" + work + "/many.tar'");
    indexTar(work + "/many.tar", manyIndexed);
    fs::remove(work + "/many.tar");
    const Tools tools = {
        {"extraction", {self, "--extract", many, dest}},
        {"archive route", {self, "--route", many, dest}},
        {"route, indexed", {self, "--route", manyIndexed, dest}},
        {"route, no cache", {self, "--route-uncached", many, dest}},
        {"GNU tar -xzf", {"/usr/bin/tar", "-xzf", many, "-C", dest}},
        {"bsdtar -xzf", {"/usr/bin/bsdtar", "-xzf", many, "-C", dest}},
    };
    const std::string taskset = "/usr/bin/taskset";
    const Tools oneCpuTools = {
        {"extraction", {taskset, "-c", oneCpu, self, "--extract", many, dest}},
        {"GNU tar -xzf", {taskset, "-c", oneCpu, "/usr/bin/tar", "-xzf", many, "-C", dest}},
    };
    Measured all = measure(tools, runs, dest);
    Measured one = measure(oneCpuTools, runs, dest);
    fs::remove_all(dest);
    std::printf("\n%d alternating rounds", runs);
    printTable("50,000 files of 1 to 4 KiB in 500 directories", tools, all);
    printTable(("the same on one CPU (taskset -c " + oneCpu + ")").c_str(), oneCpuTools, one);
    std::printf("\nmedian of the per-round ratios (lowest-highest):\n");
    std::printf("  extraction / GNU tar        %s (goal <= 1.0)\n",
                pairedRatio(all, "extraction", "GNU tar -xzf").c_str());
    std::printf("  route / GNU tar             %s (goal <= 1.0)\n",
                pairedRatio(all, "archive route", "GNU tar -xzf").c_str());
    std::printf("  indexed route / GNU tar     %s (goal <= 1.0)\n",
                pairedRatio(all, "route, indexed", "GNU tar -xzf").c_str());
    std::printf("  route, no cache / GNU tar   %s\n", pairedRatio(all, "route, no cache", "GNU tar -xzf").c_str());
    std::printf("  route / extraction          %s\n", pairedRatio(all, "archive route", "extraction").c_str());
    std::printf("  extraction / bsdtar         %s\n", pairedRatio(all, "extraction", "bsdtar -xzf").c_str());
    std::printf("  one CPU: extraction / GNU tar %s\n", pairedRatio(one, "extraction", "GNU tar -xzf").c_str());
    std::printf("own peak RSS of the extraction: %ld KiB, of the route: %ld KiB\n", all.ownPeak["extraction"],
                all.ownPeak["archive route"]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) return extractMode(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--route") == 0) return routeMode(argv[2], argv[3], true);
    if (argc == 4 && std::strcmp(argv[1], "--route-uncached") == 0) return routeMode(argv[2], argv[3], false);
    if (argc == 3 && std::strcmp(argv[1], "--inflate") == 0) return inflateMode(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--isal") == 0) return isalMode(argv[2]);

    std::string jdk = findJdk(), work, oneCpu = "0";
    int runs = 9;
    bool smallOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small-files") == 0) smallOnly = true;
        else if (i + 1 == argc) break;
        else if (std::strcmp(argv[i], "--jdk") == 0) jdk = argv[++i];
        else if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--work") == 0) work = argv[++i];
        else if (std::strcmp(argv[i], "--one-cpu") == 0) oneCpu = argv[++i];
    }
    if (jdk.empty() && !smallOnly) {
        std::fprintf(stderr, "no JDK found; pass --jdk\n");
        return 1;
    }
    const bool ownWork = work.empty();
    if (ownWork) {
        std::string pattern = (fs::temp_directory_path() / "vtl-bench-untar-XXXXXX").string();
        work = ::mkdtemp(pattern.data());
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    if (smallOnly) {
        const int status = smallFilesOnly(self, work, runs, oneCpu);
        if (ownWork) fs::remove_all(work);
        return status;
    }
    const std::string big = work + "/jdk.tar.gz", small = work + "/small.tar.gz", dest = work + "/out";
    const std::string many = work + "/many.tar.gz", manyTree = work + "/many";

    std::printf("archives from %s (gzip default level) in %s\n", jdk.c_str(), work.c_str());
    shell("tar -czf '" + big + "' -C '" + jdk + "' .");
    shell("tar -czf '" + small + "' -C '" + jdk + "' bin conf legal lib/server");
    makeSmallFiles(manyTree);
    shell("tar -czf '" + many + "' -C '" + manyTree + "' .");
    fs::remove_all(manyTree);
    std::printf("  large: %.1f MB compressed\n  small: %.1f MB compressed\n  50,000 files: %.1f MB compressed\n",
                fs::file_size(big) / 1e6, fs::file_size(small) / 1e6, fs::file_size(many) / 1e6);

    const auto toolsFor = [&](const std::string& archive) {
        return std::vector<std::pair<std::string, std::vector<std::string>>>{
            {"this system", {self, "--extract", archive, dest}},
            {"bsdtar -xzf", {"/usr/bin/bsdtar", "-xzf", archive, "-C", dest}},
            {"GNU tar -xzf", {"/usr/bin/tar", "-xzf", archive, "-C", dest}},
            {"ISA-L floor", {self, "--isal", archive}},
            {"zlib floor", {self, "--inflate", archive}},
        };
    };
    // The indexed archive vtl-bundle packs from the JDK, its tar stream
    // uncompressed, and the same stream as one gzip member (pigz -6); the
    // small files' tar as an indexed archive too.
    const std::string packed = work + "/packed.tar.gz", packedTar = work + "/packed.tar",
                      packedOne = work + "/packed-one.tar.gz", manyIndexed = work + "/many-indexed.tar.gz";
    {
        const bundle::PackResult r = bundle::packRuntime(jdk, packed);
        if (!r.ok) {
            std::fprintf(stderr, "vtl-bundle's packing failed: %s\n", r.error.c_str());
            return 1;
        }
    }
    shell("gzip -dc '" + packed + "' >'" + packedTar + "'");
    shell("(pigz -6 -c 2>/dev/null || gzip -6 -c) <'" + packedTar + "' >'" + packedOne + "'");
    shell("gzip -dc '" + many + "' >'" + work + "/many.tar'");
    indexTar(work + "/many.tar", manyIndexed);
    fs::remove(work + "/many.tar");
    std::printf("  vtl-bundle's JDK archive: %.1f MB, %.1f MB uncompressed\n", fs::file_size(packed) / 1e6,
                fs::file_size(packedTar) / 1e6);

    const auto jdkTools = toolsFor(big), manyTools = toolsFor(many);
    Measured jdkRun = measure(jdkTools, runs, dest);
    Measured manyRun = measure(manyTools, runs, dest);
    const std::vector<std::pair<std::string, std::vector<std::string>>> packedTools = {
        {"archive route", {self, "--route", packed, dest}},
        {"extraction", {self, "--extract", packed, dest}},
        {"bsdtar -xzf", {"/usr/bin/bsdtar", "-xzf", packed, "-C", dest}},
        {"GNU tar -xf .tar", {"/usr/bin/tar", "-xf", packedTar, "-C", dest}},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> oneCpuTools = {
        {"route, indexed", {"/usr/bin/taskset", "-c", oneCpu, self, "--route", packed, dest}},
        {"route, one member", {"/usr/bin/taskset", "-c", oneCpu, self, "--route", packedOne, dest}},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> manyRouteTools = {
        {"archive route", {self, "--route", many, dest}},
        {"route, indexed", {self, "--route", manyIndexed, dest}},
        {"extraction", {self, "--extract", many, dest}},
        {"GNU tar -xzf", {"/usr/bin/tar", "-xzf", many, "-C", dest}},
    };
    Measured packedRun = measure(packedTools, runs, dest);
    Measured oneCpuRun = measure(oneCpuTools, runs, dest);
    Measured manyRouteRun = measure(manyRouteTools, runs, dest);
    fs::remove_all(dest);
    fs::create_directory(dest);
    const Sample smallRun = runChild({self, "--extract", small, dest});

    std::printf("\n%d alternating rounds", runs);
    printTable("JDK archive", jdkTools, jdkRun);
    printTable("50,000 files of 1 to 4 KiB in 500 directories", manyTools, manyRun);
    const auto med = [](Measured& m, const char* name) { return median(m.times[name]); };
    std::printf(
        "\nJDK: this system / bsdtar %.3f (goal <= 0.75), / GNU tar %.3f, / ISA-L floor %.3f (goal <= 1.15), "
        "/ zlib floor %.3f\n",
        med(jdkRun, "this system") / med(jdkRun, "bsdtar -xzf"),
        med(jdkRun, "this system") / med(jdkRun, "GNU tar -xzf"),
        med(jdkRun, "this system") / med(jdkRun, "ISA-L floor"),
        med(jdkRun, "this system") / med(jdkRun, "zlib floor"));
    std::printf(
        "small files: this system / GNU tar %.3f (goal <= 1.0), / bsdtar %.3f (goal <= 1.0); "
        "per-round ratios: / GNU tar %s, / bsdtar %s\n",
        med(manyRun, "this system") / med(manyRun, "GNU tar -xzf"),
        med(manyRun, "this system") / med(manyRun, "bsdtar -xzf"),
        pairedRatio(manyRun, "this system", "GNU tar -xzf").c_str(),
        pairedRatio(manyRun, "this system", "bsdtar -xzf").c_str());
    std::printf(
        "own peak RSS of this system: %ld KiB on the JDK archive, %ld KiB on the small files, %ld KiB on the "
        "small JDK archive (goal <= 8192)\n"
        "(the wait4 column never drops below this benchmark's own resident size, %ld KiB, which a child shares "
        "until exec)\n",
        jdkRun.ownPeak["this system"], manyRun.ownPeak["this system"], smallRun.ownPeakKiB, selfPeak());
    printTable("vtl-bundle's indexed JDK archive (all CPUs)", packedTools, packedRun);
    printTable(
        ("the same on one CPU (taskset -c " + oneCpu + "): indexed against one gzip member of the same tar").c_str(),
        oneCpuTools, oneCpuRun);
    printTable("50,000 files of 1 to 4 KiB through the archive route", manyRouteTools, manyRouteRun);
    std::printf(
        "\nindexed JDK: route / bsdtar %.3f (goal <= 0.45), route / GNU tar from the uncompressed tar %.3f (goal "
        "<= 1.5)\n",
        med(packedRun, "archive route") / med(packedRun, "bsdtar -xzf"),
        med(packedRun, "archive route") / med(packedRun, "GNU tar -xf .tar"));
    std::printf("one CPU: route on the indexed archive / on one member %.3f (goal <= 1.0)\n",
                med(oneCpuRun, "route, indexed") / med(oneCpuRun, "route, one member"));
    std::printf(
        "small files: route / GNU tar %.3f, indexed route / GNU tar %.3f (goal <= 1.0), route / extraction %.3f; "
        "per-round ratios: route / GNU tar %s, indexed route / GNU tar %s\n",
        med(manyRouteRun, "archive route") / med(manyRouteRun, "GNU tar -xzf"),
        med(manyRouteRun, "route, indexed") / med(manyRouteRun, "GNU tar -xzf"),
        med(manyRouteRun, "archive route") / med(manyRouteRun, "extraction"),
        pairedRatio(manyRouteRun, "archive route", "GNU tar -xzf").c_str(),
        pairedRatio(manyRouteRun, "route, indexed", "GNU tar -xzf").c_str());
    std::printf("own peak RSS of the route on the indexed JDK archive: %ld KiB (%u inflaters; goal <= 65536)\n",
                packedRun.ownPeak["archive route"], std::min(8u, platform::usableProcessorCount()));
    if (ownWork) fs::remove_all(work);
    return 0;
}
