// The scan of the system runtime directory with 300 entries: the worst case
// (no candidate accepted) and the newest-named accepted. Peers measured in
// the same run: the listing and sort alone, and one candidate opened and
// checked. Each candidate's Info.plist opens are counted with inotify.
//
// The Linux locations with 300 plain runtime homes (in $HOME/.jdks), none of
// which passes: the cost per refused candidate, against one plain home opened
// and judged; each release file's opens are counted likewise. /usr/lib/jvm
// and /opt are empty in the namespace, so the /Library scans stay what they were.
//
// The scan reads the fixed /Library/Java/JavaVirtualMachines, so the program
// runs them in a child in a private mount namespace with a fixture there (root only).
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_versions.h"
#include "mac_installer/global.h"
#include "tests/discovery/LibraryNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kEntries = 300;
const std::string kJVMs = "/Library/Java/JavaVirtualMachines";

// Names of the kinds vendors use; index 0 is the newest name.
std::string entryName(int i) {
    if (i == 0) return "jdk-40.jdk";
    switch (i % 5) {
    case 0: return "jdk-" + std::to_string(11 + i % 20) + ".0." + std::to_string(i) + ".jdk";
    case 1: return "openjdk-" + std::to_string(11 + i % 19) + "." + std::to_string(i) + ".jdk";
    case 2: return "jdk1.8.0_" + std::to_string(i) + ".jdk";
    case 3: return "temurin-" + std::to_string(8 + i % 22) + "." + std::to_string(i) + ".jdk";
    default: return "zulu-" + std::to_string(8 + i % 22) + "." + std::to_string(i) + ".jdk";
    }
}

std::string entryVersion(int i) {
    return i == 0 ? "40.0.1+9" : std::to_string(11 + i % 20) + ".0." + std::to_string(i);
}

std::string plainHomeName(int i) { return "jdk-" + std::to_string(11 + i % 20) + ".0." + std::to_string(i); }

void makePlainHomes(const std::string& jdks) {
    const std::string header = testsupport::readFile("/proc/self/exe").substr(0, 64);
    for (int i = 0; i < kEntries; ++i) {
        std::string home = jdks + "/" + plainHomeName(i);
        testsupport::writeFile(home + "/release", "IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"" +
                                                      entryVersion(i) + "\"\nOS_NAME=\"Linux\"\nOS_ARCH=\"x86_64\"\n");
        testsupport::writeFile(home + "/bin/java", "#!/bin/sh\nexit 0\n", 0755);
        testsupport::writeFile(home + "/lib/libjli.so", header);
    }
}

void makeFixture(const std::string& library) {
    for (int i = 0; i < kEntries; ++i) {
        testsupport::RuntimeBundleOptions o;
        o.jvmVersion = entryVersion(i);
        o.identifier = "net.java.openjdk." + std::to_string(i) + ".jdk";
        o.infoString = "OpenJDK " + o.jvmVersion;
        testsupport::makeRuntimeBundle(library + "/Java/JavaVirtualMachines/" + entryName(i), o);
    }
}

void scan(benchmark::State& state, const char* minVersion, bool accepted) {
    for (auto _ : state) {
        Launcher l;
        platform::FileManager fm;
        l.findPublicJavaBundle(fm, std::string(minVersion), std::nullopt, std::nullopt, false);
        if (bool(l.javaBundle) != accepted) state.SkipWithError("unexpected outcome");
        benchmark::DoNotOptimize(l.javaBundle);
    }
}

void BM_ScanNoneAccepted(benchmark::State& state) {
    scan(state, "41", false);
    state.counters["candidates"] = kEntries;
    state.counters["per_candidate"] = benchmark::Counter(double(kEntries) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScanNewestAccepted(benchmark::State& state) { scan(state, "40", true); }

// Peer: listing and sorting the directory the way the scan does.
void BM_ListAndSort(benchmark::State& state) {
    Launcher l;
    for (auto _ : state) {
        auto names = *platform::FileManager().contentsOfDirectoryAtPath(kJVMs);
        std::vector<std::string> cleaned;
        for (auto& n : names) cleaned.push_back(l.removeJrePrefix(n));
        std::vector<std::vector<versions::Token>> keys;
        for (auto& c : cleaned) keys.push_back(versions::tokenize(c));
        std::vector<size_t> order(names.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
            int c = versions::compareTokens(keys[y], keys[x]);
            return c != 0 ? c < 0 : names[x] > names[y];
        });
        benchmark::DoNotOptimize(order);
    }
}

// Peer: one candidate opened and checked.
void BM_OneCandidate(benchmark::State& state) {
    Launcher l;
    std::string path = kJVMs + "/" + entryName(1);
    for (auto _ : state) {
        l.javaBundle = platform::Bundle::open(path);
        auto v = l.checkJavaVersion(std::string("41"), std::nullopt, false, false, std::nullopt);
        benchmark::DoNotOptimize(v);
        l.javaBundle.reset();
    }
}

// $HOME names the 300 plain homes for the Linux benchmarks, an empty directory otherwise.
std::string gPlainHomes, gEmptyHome;

struct HomeIs {
    explicit HomeIs(const std::string& home) { ::setenv("HOME", home.c_str(), 1); }
    ~HomeIs() { ::setenv("HOME", gEmptyHome.c_str(), 1); }
};

void BM_LinuxScanNoneAccepted(benchmark::State& state) {
    HomeIs home(gPlainHomes);
    const RuntimeRequirements none{std::string("41"), std::nullopt, std::nullopt, false};
    for (auto _ : state) {
        Launcher l;
        platform::FileManager fm;
        l.findLinuxJavaBundle(fm, none);
        if (l.javaBundle || l.refusals.size() != size_t(kEntries)) state.SkipWithError("unexpected outcome");
        benchmark::DoNotOptimize(l.refusals);
    }
    state.counters["candidates"] = kEntries;
    state.counters["per_candidate"] = benchmark::Counter(double(kEntries) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Peer: one plain home opened and judged.
void BM_OnePlainHome(benchmark::State& state) {
    const std::string path = gPlainHomes + "/.jdks/" + plainHomeName(1);
    const RuntimeRequirements none{std::string("41"), std::nullopt, std::nullopt, false};
    Launcher l;
    for (auto _ : state) {
        bool accepted = l.probeRuntime(path, none);
        benchmark::DoNotOptimize(accepted);
        l.refusals.clear();
    }
}

BENCHMARK(BM_ScanNoneAccepted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinuxScanNoneAccepted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnePlainHome)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanNewestAccepted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListAndSort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneCandidate)->Unit(benchmark::kMicrosecond);

// Opens of each Info.plist during one scan.
std::map<std::string, int> countInfoOpens(const char* minVersion) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::map<int, std::string> watches;
    for (int i = 0; i < kEntries; ++i) {
        std::string contents = kJVMs + "/" + entryName(i) + "/Contents";
        int wd = ::inotify_add_watch(fd, contents.c_str(), IN_OPEN);
        if (wd >= 0) watches[wd] = entryName(i);
    }
    Launcher l;
    platform::FileManager fm;
    l.findPublicJavaBundle(fm, std::string(minVersion), std::nullopt, std::nullopt, false);
    std::map<std::string, int> opens;
    alignas(inotify_event) char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len && std::string(e->name) == "Info.plist") ++opens[watches[e->wd]];
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(fd);
    return opens;
}

void reportOpens(const char* what, const char* minVersion) {
    auto opens = countInfoOpens(minVersion);
    int total = 0, most = 0;
    for (auto& [name, count] : opens) {
        total += count;
        most = std::max(most, count);
    }
    std::printf("%s: Info.plist opened %d times in %zu bundles (at most %d per bundle)\n", what, total, opens.size(),
                most);
}

// Opens of each release file during one Linux scan that accepts nothing.
void reportReleaseOpens() {
    HomeIs home(gPlainHomes);
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::map<int, std::string> watches;
    for (int i = 0; i < kEntries; ++i) {
        int wd = ::inotify_add_watch(fd, (gPlainHomes + "/.jdks/" + plainHomeName(i)).c_str(), IN_OPEN);
        if (wd >= 0) watches[wd] = plainHomeName(i);
    }
    Launcher l;
    platform::FileManager fm;
    l.findLinuxJavaBundle(fm, {std::string("41"), std::nullopt, std::nullopt, false});
    std::map<std::string, int> opens;
    alignas(inotify_event) char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len && std::string(e->name) == "release") ++opens[watches[e->wd]];
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(fd);
    int total = 0, most = 0;
    for (auto& [name, count] : opens) {
        total += count;
        most = std::max(most, count);
    }
    std::printf("Linux scan, none accepted: %zu refused; release opened %d times in %zu homes (at most %d per home)\n",
                l.refusals.size(), total, opens.size(), most);
}

}  // namespace

int main(int argc, char** argv) {
    logStatus = 2;  // no diagnostic lines: they are not part of the cost
    testsupport::TempDir dir;
    makeFixture(dir / "Library");
    testsupport::makeDirs(dir / "scratch");
    gPlainHomes = dir / "plain";
    gEmptyHome = dir / "empty";
    makePlainHomes(gPlainHomes + "/.jdks");
    testsupport::makeDirs(gEmptyHome);
    testsupport::makeDirs(dir / "linux");
    // The namespace lives in a child, so that its mounts are gone when we
    // remove the fixture.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", gEmptyHome.c_str(), 1);
        ::unsetenv("SDKMAN_DIR");
        std::string reason = discoverytest::enterPrivateLibrary(dir / "Library", dir / "scratch", dir / "linux");
        if (!reason.empty()) {
            std::printf("skipped: cannot mount a fixture at /Library (%s); run as root\n", reason.c_str());
            std::fflush(nullptr);
            ::_exit(0);
        }
        reportOpens("scan, none accepted", "41");
        reportOpens("scan, newest accepted", "40");
        reportReleaseOpens();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::fflush(nullptr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
