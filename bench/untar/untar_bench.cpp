// Extraction of a JDK runtime archive: this system's reader against bsdtar
// and GNU tar, and against zlib's own inflate of the same file (gzread to
// nowhere), the floor for any extraction through zlib. Runs alternate, five
// of each by default; each run is a child process, timed on the wall clock,
// with its peak resident memory from wait4. Peak memory of this system's
// reader is also shown on a second, smaller archive.
//
//   vtl_bench_untar [--jdk DIR] [--runs N] [--work DIR]
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "mac_installer/UnTar.h"

using benchsupport::median;
namespace fs = std::filesystem;

namespace {

struct Sample {
    double seconds;
    long maxRssKiB;        // from wait4: never below this process's own, which the child shares until exec
    long ownPeakKiB = -1;  // the child's own peak (VmHWM), when it reports one
};

// The peak resident memory of this process's own image, not counting what it
// shared with its parent before exec (which wait4's figure includes).
void reportOwnPeak() {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) std::printf("peak %ld\n", std::atol(line + 6));
    if (f) std::fclose(f);
}

Sample runChild(const std::vector<std::string>& argv) try {
    benchsupport::TimedChild child(argv, {.captureOut = true});
    const std::string text = child.readAll();
    const auto end = child.wait();
    if (!end.succeeded) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), end.status);
        std::exit(1);
    }
    Sample s{end.seconds, end.maxRssKiB};
    if (auto at = text.find("peak "); at != std::string::npos) s.ownPeakKiB = std::atol(text.c_str() + at + 5);
    return s;
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::exit(1);
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string findJdk() {
    for (const char* c : {"/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/java-17-openjdk-arm64"})
        if (fs::is_directory(c)) return c;
    for (const auto& e : fs::directory_iterator("/usr/lib/jvm"))
        if (!e.is_symlink() && fs::exists(e.path() / "lib/libjli.so")) return e.path().string();
    return {};
}

long selfPeak() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int extractMode(const char* archive, const char* destination) {
    UnTar::untar(archive, destination, 300000000, [](const std::optional<std::string>&, double) {});
    reportOwnPeak();
    return 0;
}

// zlib's inflate of the archive with the reader's own buffer sizes, output discarded.
int inflateMode(const char* archive) {
    gzFile f = gzopen(archive, "rb");
    if (!f) return 1;
    gzbuffer(f, 16384);
    static char buffer[32768];
    long long total = 0;
    for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) total += n;
    gzclose(f);
    reportOwnPeak();
    return total > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) return extractMode(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--inflate") == 0) return inflateMode(argv[2]);

    std::string jdk = findJdk(), work;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--jdk") == 0) jdk = argv[i + 1];
        else if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--work") == 0) work = argv[i + 1];
    }
    if (jdk.empty()) {
        std::fprintf(stderr, "no JDK found; pass --jdk\n");
        return 1;
    }
    const bool ownWork = work.empty();
    if (ownWork) {
        std::string pattern = (fs::temp_directory_path() / "vtl-bench-untar-XXXXXX").string();
        work = ::mkdtemp(pattern.data());
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string big = work + "/jdk.tar.gz", small = work + "/small.tar.gz", dest = work + "/out";

    std::printf("archives from %s (gzip default level) in %s\n", jdk.c_str(), work.c_str());
    shell("tar -czf '" + big + "' -C '" + jdk + "' .");
    shell("tar -czf '" + small + "' -C '" + jdk + "' bin conf legal lib/server");
    std::printf("  large: %.1f MB compressed\n  small: %.1f MB compressed\n", fs::file_size(big) / 1e6,
                fs::file_size(small) / 1e6);

    const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
        {"this system", {self, "--extract", big, dest}},
        {"bsdtar -xzf", {"/usr/bin/bsdtar", "-xzf", big, "-C", dest}},
        {"GNU tar -xzf", {"/usr/bin/tar", "-xzf", big, "-C", dest}},
        {"inflate floor", {self, "--inflate", big}},
    };
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, long> rss, ownPeak;
    for (int round = 0; round < runs; ++round) {
        for (const auto& [name, argv] : tools) {
            fs::remove_all(dest);
            fs::create_directory(dest);
            const Sample s = runChild(argv);
            times[name].push_back(s.seconds);
            rss[name] = std::max(rss[name], s.maxRssKiB);
            ownPeak[name] = std::max(ownPeak[name], s.ownPeakKiB);
        }
    }
    fs::remove_all(dest);
    fs::create_directory(dest);
    const Sample smallRun = runChild({self, "--extract", small, dest});

    std::printf("\n%-14s %9s %9s %9s %14s %14s\n", "extraction", "median s", "min s", "max s", "wait4 RSS KiB",
                "own peak KiB");
    for (const auto& [name, argv] : tools) {
        const auto& t = times[name];
        std::printf("%-14s %9.3f %9.3f %9.3f %14ld %14s\n", name.c_str(), median(t),
                    *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()), rss[name],
                    ownPeak[name] > 0 ? std::to_string(ownPeak[name]).c_str() : "-");
    }
    const double ours = median(times["this system"]);
    std::printf(
        "\nratios of medians: this system / bsdtar %.3f (goal <= 0.95), / GNU tar %.3f, / inflate floor %.3f "
        "(goal <= 1.1)\n",
        ours / median(times["bsdtar -xzf"]), ours / median(times["GNU tar -xzf"]),
        ours / median(times["inflate floor"]));
    std::printf(
        "own peak RSS of this system: %ld KiB on the large archive, %ld KiB on the small one (goal <= 8192)\n"
        "(the wait4 column never drops below this benchmark's own resident size, %ld KiB, which a child shares "
        "until exec)\n",
        ownPeak["this system"], smallRun.ownPeakKiB, selfPeak());
    if (ownWork) fs::remove_all(work);
    return 0;
}
