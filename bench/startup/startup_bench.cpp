// Start-up cost of the in-process launch: the same small Java program started
// through the launcher (argument-file mode) and directly with the JDK's
// bin/java, alternating (the order flips every pair), reporting the median of
// the per-pair ratios launcher / java.
//
//   vtl_bench_startup --launcher PATH --classes DIR [--jdk HOME] [--pairs N]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"

using benchsupport::median;
namespace fs = std::filesystem;

namespace {

std::string findJdk() {
    for (const char* c : {"/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/java-17-openjdk-arm64"})
        if (fs::is_directory(c) && !fs::is_symlink(c)) return c;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/usr/lib/jvm", ec))
        if (e.is_directory() && !e.is_symlink() && fs::exists(e.path() / "lib/libjli.so")) return e.path().string();
    return {};
}

// Wall time of one run in seconds, or a negative value when it failed.
double timedRun(const std::vector<std::string>& args) try {
    benchsupport::TimedChild child(args);
    const auto end = child.wait();
    return end.succeeded ? end.seconds : -1;
} catch (const std::exception&) {
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string launcher, classes, jdk;
    int pairs = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--launcher") launcher = argv[i + 1];
        else if (k == "--classes") classes = argv[i + 1];
        else if (k == "--jdk") jdk = argv[i + 1];
        else if (k == "--pairs") pairs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (jdk.empty()) jdk = findJdk();
    if (launcher.empty() || classes.empty() || jdk.empty()) {
        std::fprintf(stderr, "usage: %s --launcher PATH --classes DIR [--jdk HOME] [--pairs N]\n", argv[0]);
        return 2;
    }
    // Both sides get the same environment; no re-execution by the library.
    ::unsetenv("LD_LIBRARY_PATH");
    ::unsetenv("VANTORELL_LOG");

    char tmpl[] = "/tmp/vtl-bench-startup-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::string bundle = dir + "/rt.jdk";
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::create_directory_symlink(jdk, bundle + "/Contents/Home");
    fs::create_symlink("../Home/lib/libjli.so", bundle + "/Contents/MacOS/libjli.so");
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>libjli.so</string>"
           "<key>JavaVM</key><dict><key>JVMVersion</key><string>17</string></dict></dict></plist>\n";
    std::string argumentFile = dir + "/args";

    auto viaLauncher = [&] {
        // The caller writes the argument file before starting us; it is not timed.
        std::ofstream(argumentFile) << bundle << "\n-cp\n" << classes << "\nHello\nx";
        return timedRun({launcher, "__vtl_invoke_other", argumentFile});
    };
    auto direct = [&] { return timedRun({jdk + "/bin/java", "-cp", classes, "Hello", "x"}); };

    for (int i = 0; i < 3; ++i) {  // warm the page cache and the class data
        if (viaLauncher() < 0 || direct() < 0) {
            std::fprintf(stderr, "a warm-up run failed\n");
            fs::remove_all(dir);
            return 1;
        }
    }
    std::vector<double> ratios, launcherTimes, javaTimes;
    for (int i = 0; i < pairs; ++i) {
        double l, j;
        if (i % 2 == 0) {
            l = viaLauncher();
            j = direct();
        } else {
            j = direct();
            l = viaLauncher();
        }
        if (l < 0 || j < 0) {
            std::fprintf(stderr, "run %d failed\n", i);
            fs::remove_all(dir);
            return 1;
        }
        launcherTimes.push_back(l);
        javaTimes.push_back(j);
        ratios.push_back(l / j);
    }
    fs::remove_all(dir);
    std::printf("startup: %d pairs, JDK %s\n", pairs, jdk.c_str());
    std::printf("  launcher (in-process) median %.1f ms\n", median(launcherTimes) * 1e3);
    std::printf("  bin/java              median %.1f ms\n", median(javaTimes) * 1e3);
    std::printf("  median ratio launcher/java: %.3f (goal <= 1.02)\n", median(ratios));
    return 0;
}
