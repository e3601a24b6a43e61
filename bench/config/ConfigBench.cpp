// The whole launch configuration of a large descriptor: 200 options, 50
// version-specific pairs (the last one matches) and a class-path wildcard over
// 2,000 jars, with an options file beside the bundle. Its peer is the bare
// listing of the jar directory, the file-system work the configuration cannot avoid.
// And one long options line of variables, against a line as long without any;
// 15 MiB of one-character options, against as many bytes of comments.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "mac_installer/Launcher_descriptor.h"
#include "mac_installer/global.h"
#include "platform/FileManager.h"
#include "platform/PlistValue.h"

namespace {

namespace fs = std::filesystem;
using platform::PlistValue;

// Times configure() and the variable expander on large inputs, each beside a cheaper peer
// registered next to it. One fixture, built on first use, writes a bundle into a temporary
// directory and holds its descriptor in memory; the configuration and listing benchmarks take
// their paths from it. Setup stays ahead of the timed loops. The memory pair borrows the fixture's
// root but writes its own bundle and options file, and reports its figures through counters next
// to the time.
PlistValue str(const std::string& s) { return PlistValue::string(s); }

struct Fixture {
    std::string root, bundle;
    PlistValue info;
    std::vector<std::string> arguments{"/Apps/App.app/Contents/MacOS/App", "-psn_0_1", "input.txt"};

    Fixture() {
        std::string tmpl = fs::temp_directory_path().string() + "/vtl-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and root can
        // be taken from tmpl only after it succeeds.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        bundle = root + "/Apps/App.app";
        fs::create_directories(bundle + "/Contents");
        fs::create_directories(bundle + "/lib");
        for (int i = 0; i < 2000; ++i) std::ofstream(bundle + "/lib/library-" + std::to_string(i) + ".jar");
        for (int i = 0; i < 20; ++i) std::ofstream(bundle + "/lib/readme-" + std::to_string(i) + ".txt");
        // Ten lines that give six options: the comment, the blank line and the two -classpath
        // lines add none to the count checked in BM_WholeConfiguration.
        std::ofstream(root + "/Apps/App.vmoptions")
            << "# tuning\n-Xmx2g\n-Xss2m\n-Duser.flag=${HOME}\n-classpath/a $APP_PACKAGE/extra.jar\n"
               "-XX:+UseG1GC\n\n-Dfile.encoding=UTF-8\n-classpath/p first.jar\n-Dlast=1\n";

        PlistValue::Array options;
        for (int i = 0; i < 200; ++i) {
            switch (i % 4) {
            case 0: options.push_back(str("-Dbench.plain." + std::to_string(i) + "=value")); break;
            case 1: options.push_back(str("-Dbench.home." + std::to_string(i) + "=${HOME}/x")); break;
            case 2: options.push_back(str("-Dbench.bundle." + std::to_string(i) + "=$APP_PACKAGE/y")); break;
            default: options.push_back(str("-XX:bench" + std::to_string(i))); break;
            }
        }
        PlistValue::Array versions;
        // The array is flat: a version pattern, then its array of options. These 49 pairs must not
        // match 17.0.15; one that did would add its -Dold option and push the count past 212.
        for (int i = 0; i < 49; ++i) {
            versions.push_back(str(i % 2 ? "1-8" : "*1.8*"));
            versions.push_back(PlistValue::array({str("-Dold=" + std::to_string(i))}));
        }
        versions.push_back(str("17-17"));
        versions.push_back(PlistValue::array({str("-Dnew=1"), str("-Dnew=2"), str("-Dnew=3"), str("-Dnew=4")}));
        PlistValue::Dictionary javaVM{
            {"ClassPath", str("$APP_PACKAGE/Contents/Java/app.jar:$APP_PACKAGE/lib/*")},
            {"VMOptionArray", PlistValue::array(std::move(options))},
            {"VersionSpecificVMOptions", PlistValue::array(std::move(versions))},
            {"MainClass", str("com.example.Main")},
            {"ArgumentArray", PlistValue::array({str("--mode"), str("${HOME}"), str("$APP_PACKAGE")})},
        };
        info = PlistValue::dictionary({{"CFBundleName", str("App")}, {"JavaVM", PlistValue::dictionary(javaVM)}});
    }
    // Steps out of the tree before deleting it, in case the working directory lies inside. The
    // error_code overloads keep file-system failures from throwing out of a destructor.
    ~Fixture() {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_WholeConfiguration(benchmark::State& state) {
    Fixture& f = fixture();
    logStatus.store(2);
    // The version given here, 17, is what selects the "17-17" pair and its four options.
    LaunchInputs inputs = LaunchInputs::ofProcess(f.bundle, f.info, f.arguments, {std::nullopt, "17.0.15", 17});
    size_t optionCount = 0;
    for (auto _ : state) {
        LaunchConfig config = configure(inputs);
        optionCount = config.options.size();
        benchmark::DoNotOptimize(config.options.data());
    }
    // 200 + 4 version-specific + 6 from the file + class path + own bundle path
    if (optionCount != 212) state.SkipWithError("unexpected option count");
    state.counters["options"] = static_cast<double>(optionCount);
}
BENCHMARK(BM_WholeConfiguration)->Unit(benchmark::kMicrosecond);

void BM_ListJarDirectory(benchmark::State& state) {
    Fixture& f = fixture();
    platform::FileManager fileManager;
    for (auto _ : state) {
        // Returns 2,020 names, since the 20 text files lie among the jars.
        auto names = fileManager.contentsOfDirectoryAtPath(f.bundle + "/lib/");
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_ListJarDirectory)->Unit(benchmark::kMicrosecond);

// One 4 MiB options line of variables, against its peer: a line of the same
// length without any, which the expansion only copies.
const EnvironmentList& benchEnvironment() {
    // The variable goes into a copied list, built once, so the process's own environment stays
    // unchanged.
    static const EnvironmentList env = [] {
        EnvironmentList e = processEnvironment();
        e.emplace_back("VTL_BENCH_VALUE", "a longer value");
        return e;
    }();
    return env;
}

// Whole units are appended until the line reaches 4 MiB, so it can overshoot by less than one
// unit. With the 32-byte variable unit, 8 + 131,072 * 32 gives 4,194,312 bytes.
std::string lineOf(const std::string& unit) {
    std::string line = "-Dbench=";
    while (line.size() < (size_t(4) << 20)) line += unit;
    return line;
}

void BM_ExpandLineOfVariables(benchmark::State& state) {
    const std::string line = lineOf("${VTL_BENCH_VALUE}/$APP_PACKAGE:");
    for (auto _ : state) {
        // Built anew in each iteration, here and in the peer, so both pay for construction and no
        // expander state carries over.
        VariableExpander expander("/Apps/App.app", "/tmp/", std::nullopt, benchEnvironment());
        benchmark::DoNotOptimize(expander.expand(line).size());
    }
}
BENCHMARK(BM_ExpandLineOfVariables)->Unit(benchmark::kMillisecond);

void BM_ExpandLineWithoutVariables(benchmark::State& state) {
    const std::string line = lineOf("plain-text-of-the-same-length-xx:");
    for (auto _ : state) {
        VariableExpander expander("/Apps/App.app", "/tmp/", std::nullopt, benchEnvironment());
        benchmark::DoNotOptimize(expander.expand(line).size());
    }
}
BENCHMARK(BM_ExpandLineWithoutVariables)->Unit(benchmark::kMillisecond);

// 15 MiB of one-character options beside a bundle, against its peer: a bundle
// whose options file is as long but all comments. Both report the growth of
// this process's peak resident memory while configuring, in MiB.
long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    // The field is passed with its colon, as in "VmRSS:"; the extra 1 skips the tab after it, and
    // atol stops at the unit. A field that is not found gives -1.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

void configureBeside(benchmark::State& state, const std::string& line) {
    Fixture& f = fixture();
    logStatus.store(2);
    const std::string bundle = f.root + "/Memory/App.app";
    // A directory of its own keeps this App.vmoptions apart from the one the fixture wrote.
    fs::create_directories(bundle + "/Contents");
    {
        // The inner scope closes the stream, so the whole file is written out before configure()
        // reads it.
        std::ofstream out(f.root + "/Memory/App.vmoptions");
        for (size_t written = 0; written < (size_t(15) << 20); written += line.size()) out << line;
    }
    LaunchInputs inputs = LaunchInputs::ofProcess(bundle, PlistValue::dictionary({}), {bundle}, {});
    double growthMiB = 0;
    size_t optionCount = 0;
    for (auto _ : state) {
        // Writing 5 resets VmHWM to the current resident size; without it, an earlier, higher peak
        // would hide the growth. The temporary stream closes within this statement, so the reset
        // comes before the reading below.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = residentKiB("VmRSS:");
        LaunchConfig config = configure(inputs);
        optionCount = config.options.size();
        // Read while config is still alive, so the peak covers the finished result too. The
        // counter keeps the last iteration's value.
        growthMiB = static_cast<double>(residentKiB("VmHWM:") - before) / 1024.0;
    }
    state.counters["peakGrowthMiB"] = growthMiB;
    state.counters["options"] = static_cast<double>(optionCount);
}

// Both units are two bytes, so each file holds 7,864,320 lines and exactly 15 MiB.
void BM_ConfigureOneCharacterOptions(benchmark::State& state) { configureBeside(state, "x\n"); }
BENCHMARK(BM_ConfigureOneCharacterOptions)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConfigureCommentsOfTheSameLength(benchmark::State& state) { configureBeside(state, "#\n"); }
BENCHMARK(BM_ConfigureCommentsOfTheSameLength)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
