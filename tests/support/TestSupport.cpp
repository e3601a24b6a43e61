#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = fs::temp_directory_path().string() + "/vtl-test-XXXXXX";
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(made).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& contents, unsigned mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    ::chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) { fs::create_directories(path); }

SpawnVectors::SpawnVectors(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env, bool clearEnv)
    : argStore_(argv) {
    if (!clearEnv)
        for (char** e = environ; *e; ++e) envStore_.emplace_back(*e);
    for (const auto& [name, value] : env) {
        std::erase_if(envStore_, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
        if (value) envStore_.push_back(name + "=" + *value);
    }
    for (auto& s : envStore_) envp_.push_back(s.data());
    envp_.push_back(nullptr);
    for (auto& s : argStore_) args_.push_back(s.data());
    args_.push_back(nullptr);
}

ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options) {
    SpawnVectors vectors(argv, options.env, options.clearEnv);
    char** args = vectors.args();

    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args, vectors.envp());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProcessResult result;
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }
    std::string input = options.stdinData.value_or("");
    size_t written = 0;
    int inFd = inPipe[1];
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    bool killed = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[3];
        int n = 0;
        int map[3];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                p[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        if (inFd >= 0) {
            p[n] = {inFd, POLLOUT, 0};
            map[n++] = 2;
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            ::kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(p, n, left) < 0 && errno != EINTR) break;
        for (int k = 0; k < n; ++k) {
            if (!p[k].revents) continue;
            if (map[k] == 2) {
                ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written >= input.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(fds[map[k]], buf, sizeof buf);
            if (r > 0) sinks[map[k]]->append(buf, static_cast<size_t>(r));
            else {
                ::close(fds[map[k]]);
                fds[map[k]] = -1;
            }
        }
    }
    if (inFd >= 0) ::close(inFd);
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.status = 128 + WTERMSIG(status);
    }
    if (killed) result.err += "\n[test harness: killed after timeout]";
    return result;
}

std::string jdkHome() {
    static const std::string home = [] {
        for (const char* candidate : {"/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/java-17-openjdk-arm64"}) {
            std::error_code ec;
            if (fs::is_directory(candidate, ec) && !fs::is_symlink(candidate, ec)) return std::string(candidate);
        }
        std::error_code ec;
        for (auto& e : fs::directory_iterator("/usr/lib/jvm", ec))
            if (e.is_directory() && !e.is_symlink() && fs::exists(e.path() / "lib/libjli.so")) return e.path().string();
        return std::string();
    }();
    return home;
}

std::string javaClassesDir() { return std::string(VTL_TEST_BINARY_DIR) + "/java-classes"; }
std::string binDir() { return VTL_BIN_DIR; }
std::string launcherPath() { return binDir() + "/vtl-launcher"; }

platform::PlistValue dict(std::initializer_list<std::pair<const std::string, platform::PlistValue>> entries) {
    return platform::PlistValue::dictionary(platform::PlistValue::Dictionary(entries));
}
platform::PlistValue str(const std::string& s) { return platform::PlistValue::string(s); }
platform::PlistValue strings(const std::vector<std::string>& items) {
    platform::PlistValue::Array a;
    for (const auto& s : items) a.push_back(str(s));
    return platform::PlistValue::array(std::move(a));
}

void makeRuntimeBundle(const std::string& path, const RuntimeBundleOptions& o) {
    fs::create_directories(path + "/Contents/MacOS");
    std::string home = o.javaHome.value_or(jdkHome());
    std::error_code ec;
    fs::remove(path + "/Contents/Home", ec);
    fs::create_directory_symlink(home, path + "/Contents/Home");
    fs::remove(path + "/Contents/MacOS/libjli.so", ec);
    fs::create_symlink("../Home/lib/libjli.so", path + "/Contents/MacOS/libjli.so");
    platform::PlistValue::Dictionary info;
    info["CFBundleExecutable"] = str("libjli.so");
    if (o.identifier) info["CFBundleIdentifier"] = str(*o.identifier);
    if (o.infoString) info["CFBundleGetInfoString"] = str(*o.infoString);
    if (o.withJavaVM) info["JavaVM"] = dict({{"JVMVersion", str(o.jvmVersion)}});
    platform::PlistValue::dictionary(info).writeXmlFile(path + "/Contents/Info.plist");
}

std::string makeAppBundle(const std::string& path, const std::string& name, const platform::PlistValue& info) {
    std::string macos = path + "/Contents/MacOS";
    fs::create_directories(macos);
    fs::create_directories(path + "/Contents/Resources");
    // What the program needs at run time: the executable and the platform modules.
    for (auto& e : fs::directory_iterator(binDir())) {
        if (!e.is_regular_file()) continue;
        std::string file = e.path().filename().string();
        bool module = file.rfind("libvtl-", 0) == 0 && file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0;
        if (file != "vtl-launcher" && !module) continue;
        fs::copy_file(e.path(), macos + "/" + (module ? file : name), fs::copy_options::overwrite_existing);
    }
    info.writeXmlFile(path + "/Contents/Info.plist");
    return macos + "/" + name;
}

}  // namespace testsupport
