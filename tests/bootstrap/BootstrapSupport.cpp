#include "tests/bootstrap/BootstrapSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <openssl/evp.h>

extern char** environ;

namespace fs = std::filesystem;

namespace bootstrap_test {

Child::Child(const std::vector<std::string>& argv, const Options& options) {
    testsupport::SpawnVectors vectors(argv, options.env);
    char** args = vectors.args();

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (options.closeStdin) posix_spawn_file_actions_addclose(&fa, 0);
    else posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (options.extraFd) posix_spawn_file_actions_adddup2(&fa, *options.extraFd, *options.extraFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = ::posix_spawnp(&pid_, args[0], &fa, &attr, args, vectors.envp());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }
    std::string input = options.stdinData.value_or("");
    int inFd = in[1];
    writer_ = std::thread([inFd, input] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = ::write(inFd, input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(inFd);
    });
    int outFd = out[0], errFd = err[0];
    reader_ = std::thread([this, outFd, errFd] {
        int fds[2] = {outFd, errFd};
        while (fds[0] >= 0 || fds[1] >= 0) {
            pollfd p[2];
            int n = 0, map[2];
            for (int i = 0; i < 2; ++i)
                if (fds[i] >= 0) {
                    p[n] = {fds[i], POLLIN, 0};
                    map[n++] = i;
                }
            if (::poll(p, n, -1) < 0 && errno != EINTR) break;
            for (int k = 0; k < n; ++k) {
                if (!p[k].revents) continue;
                char buf[65536];
                ssize_t r = ::read(fds[map[k]], buf, sizeof buf);
                if (r > 0) {
                    std::lock_guard lock(mutex_);
                    (map[k] == 0 ? out_ : err_).append(buf, static_cast<size_t>(r));
                } else if (r == 0 || errno != EINTR) {
                    ::close(fds[map[k]]);
                    fds[map[k]] = -1;
                }
            }
        }
    });
}

Child::~Child() {
    if (!reaped_) {
        ::kill(-pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
}

std::string Child::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string Child::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

bool Child::running() {
    if (reaped_) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

bool Child::waitFor(const std::function<bool(const std::string&, const std::string&)>& pred,
                    std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred(out(), err())) return true;
        if (!running()) return pred(out(), err());
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Child::signal(int sig) {
    if (!reaped_) ::kill(pid_, sig);
}

void Child::signalGroup(int sig) {
    if (!reaped_) ::kill(-pid_, sig);
}

int Child::wait(std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
            status_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The output is complete once the child and whatever shared its pipes are gone.
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
    return status_;
}

LoopbackServer::LoopbackServer(const std::string& root, std::optional<Tls> tls, double stall) {
    std::vector<std::string> argv = {"python3", std::string(VTL_SOURCE_DIR) + "/tests/bootstrap/http_server.py",
                                     "--root",  root,
                                     "--stall", std::to_string(stall)};
    if (tls) {
        argv.insert(argv.end(), {"--cert", tls->cert, "--key", tls->key});
        tls_ = true;
    }
    child_.emplace(argv, Child::Options{});
    std::string line;
    if (!child_->waitFor([](const std::string& out, const std::string&) { return out.find('\n') != std::string::npos; },
                         std::chrono::seconds(20)))
        throw std::runtime_error("the loopback server did not start: " + child_->err());
    std::string out = child_->out();
    if (out.rfind("PORT ", 0) != 0) throw std::runtime_error("unexpected server output: " + out);
    port_ = std::stoi(out.substr(5));
}

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

TestCa makeTestCa(const std::string& dir) {
    TestCa ca{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    std::string script =
        "set -e; cd '" + dir +
        "';"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=vtl test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null;"
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext 2>/dev/null";
    auto r = testsupport::run({"/bin/sh", "-c", script});
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
    return ca;
}

std::string jreArchive() { return std::string(VTL_TEST_BINARY_DIR) + "/bootstrap/jre.tar.gz"; }

void writeIcon(const std::string& path) {
    auto r = testsupport::run(
        {"/usr/bin/env", "python3", std::string(VTL_SOURCE_DIR) + "/tests/bootstrap/make_icns.py", path});
    if (r.status != 0) throw std::runtime_error("cannot make the icon: " + r.err);
}

std::string sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

std::string sha256OfFile(const std::string& path) { return sha256Hex(testsupport::readFile(path)); }

std::string makeApp(const std::string& dir, const AppOptions& o) {
    using platform::PlistValue;
    PlistValue::Dictionary info = o.topLevel;
    info.emplace("CFBundleName", PlistValue::string(o.name));
    info.emplace("CFBundleExecutable", PlistValue::string(o.name));
    info.emplace("CFBundleIdentifier", PlistValue::string("com.example.probe"));
    PlistValue::Dictionary vm = o.javaVM;
    if (o.withMainClass) vm.emplace("MainClass", PlistValue::string("BootstrapProbe"));
    vm.emplace("ClassPath", PlistValue::string(testsupport::javaClassesDir()));
    info["JavaVM"] = PlistValue::dictionary(vm);
    std::string app = dir + "/" + o.name + ".app";
    // Like testsupport::makeAppBundle, but only the files the program needs
    // (build/bin also collects other areas' test programs).
    std::string macos = app + "/Contents/MacOS";
    std::string resources = app + "/Contents/Resources";
    fs::create_directories(macos);
    fs::create_directories(resources);
    std::string exe = macos + "/" + o.name;
    fs::copy_file(testsupport::launcherPath(), exe, fs::copy_options::overwrite_existing);
    for (auto& e : fs::directory_iterator(testsupport::binDir())) {
        std::string file = e.path().filename().string();
        if (file.rfind("libvtl-", 0) == 0 && e.path().extension() == ".so")
            fs::copy_file(e.path(), macos + "/" + file, fs::copy_options::overwrite_existing);
    }
    PlistValue::dictionary(info).writeXmlFile(app + "/Contents/Info.plist");
    if (o.withStrings) {
        testsupport::writeFile(resources + "/en.lproj/Localizable.strings",
                               "\"WizardCaption\" = \"" + o.caption +
                                   "\";\n"
                                   "\"PrepareInstaller\" = \"Preparing %@\";\n"
                                   "\"ButtonCancel\" = \"Cancel\";\n"
                                   "\"DownloadingJre\" = \"Downloading Java for %@\";\n"
                                   "\"DownloadProgress\" = \"%@ MB of %@ MB (%@%%, %@ KB/s)\";\n"
                                   "\"AppleJavaMinVersionError\" = \"ALERT-MINVERSION %@ for %@\";\n"
                                   "\"DownloadJreError\" = \"ALERT-DOWNLOAD\";\n"
                                   "\"lumox.InternalError\" = \"ALERT-INTERNAL %@\";\n"
                                   "\"NonWritablePackDir\" = \"ALERT-NONWRITABLE\";\n"
                                   "\"JavaStartError\" = \"ALERT-JAVASTART %@|%@|END\";\n");
    }
    if (o.withIcon) writeIcon(resources + "/app.icns");
    if (o.withArchive) {
        fs::create_directories(resources + "/app");
        fs::copy_file(jreArchive(), resources + "/app/jre.tar.gz");
    }
    return exe;
}

std::string runtimeEntry(const std::string& path) {
    testsupport::makeRuntimeBundle(path);
    return "R" + path;
}

std::map<std::string, std::optional<std::string>> bootstrapEnv(const std::string& dir) {
    fs::create_directories(dir + "/tmp");
    fs::create_directories(dir + "/config");
    return {{"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"VANTORELL_LOG", "yes"},
            {"TMPDIR", dir + "/tmp"},
            {"XDG_CONFIG_HOME", dir + "/config"},
            {"HOME", dir},
            {"LANG", "C"},
            {"LANGUAGE", std::nullopt},
            {"LC_ALL", std::nullopt},
            {"LC_MESSAGES", std::nullopt},
            {"CURL_CA_BUNDLE", std::nullopt},
            {"SSL_CERT_FILE", std::nullopt},
            {"JAVA_TOOL_OPTIONS", std::nullopt}};
}

std::vector<std::string> leftovers(const std::string& tmpDir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(tmpDir, ec)) {
        std::string name = e.path().filename().string();
        // ThreadSanitizer keeps a file of its own in TMPDIR.
        if (name.rfind("tsan.", 0) != 0) names.push_back(name);
    }
    return names;
}

std::optional<std::string> XServer::missingTool() {
    for (const char* t : {"Xvfb", "xdotool", "import"}) {
        auto r = testsupport::run({"/bin/sh", "-c", std::string("command -v ") + t});
        if (r.status != 0) return std::string(t);
    }
    return std::nullopt;
}

XServer::XServer() {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe failed");
    Child::Options o;
    o.extraFd = p[1];
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(p[1]), "-screen", "0", "800x600x24",
                                             "-nolisten", "tcp"},
                    o);
    ::close(p[1]);
    std::string number;
    char c;
    pollfd pf{p[0], POLLIN, 0};
    while (::poll(&pf, 1, 20000) > 0 && ::read(p[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(p[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + server_->err());
    display_ = ":" + number;
}

std::vector<std::string> XServer::tool(const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {"/usr/bin/env"};
    full.insert(full.end(), argv.begin(), argv.end());
    testsupport::ProcessOptions o;
    o.env["DISPLAY"] = display_;
    auto r = testsupport::run(full, o);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        if (end > pos) lines.push_back(r.out.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> XServer::windowsNamed(const std::string& title) const {
    return tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
}

std::optional<std::string> valueOf(const std::string& text, const std::string& key) {
    std::string prefix = key + "=";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (text.compare(pos, prefix.size(), prefix) == 0)
            return text.substr(pos + prefix.size(), end - pos - prefix.size());
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace bootstrap_test
