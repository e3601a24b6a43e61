// Helpers of the bootstrap tests: a loopback HTTP(S) server, a throw-away
// certificate authority, a child process watched while it runs, an X server,
// and application bundles for the launcher's bootstrap mode.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlistValue.h"
#include "tests/support/TestSupport.h"

namespace bootstrap_test {

// A program running in the background with its output collected; killed (its
// process group) when the object goes.
class Child {
  public:
    struct Options {
        std::map<std::string, std::optional<std::string>> env;
        std::optional<std::string> stdinData;  // else /dev/null
        bool closeStdin = false;               // start with descriptor 0 closed
        std::optional<int> extraFd;            // passed to the child under the same number
    };
    Child(const std::vector<std::string>& argv, const Options& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // Waits until pred(out, err) holds; false when the time runs out or the child ends first.
    bool waitFor(const std::function<bool(const std::string&, const std::string&)>& pred,
                 std::chrono::milliseconds timeout);
    void signal(int sig);
    // To the child's whole process group, as a terminal's Ctrl-C goes.
    void signalGroup(int sig);
    // Waits for the end: the exit code, or 128 + the signal; -1 on time-out (then killed).
    int wait(std::chrono::seconds timeout = std::chrono::seconds(120));
    bool running();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    mutable std::mutex mutex_;
    std::string out_, err_;
    std::thread reader_, writer_;
};

// python3 http_server.py on 127.0.0.1 with a free port.
class LoopbackServer {
  public:
    struct Tls {
        std::string cert, key;
    };
    explicit LoopbackServer(const std::string& root, std::optional<Tls> tls = std::nullopt, double stall = 90.0);
    int port() const { return port_; }
    std::string url(const std::string& path) const;

  private:
    std::optional<Child> child_;
    int port_ = 0;
    bool tls_ = false;
};

// A CA and a server certificate for 127.0.0.1 signed by it, made with openssl.
struct TestCa {
    std::string caCert, serverCert, serverKey;
};
TestCa makeTestCa(const std::string& dir);

// The runtime archive built from the machine's JDK at build time.
std::string jreArchive();
// A small icns icon file.
void writeIcon(const std::string& path);
std::string sha256Hex(const std::string& data);
std::string sha256OfFile(const std::string& path);

struct AppOptions {
    std::string name = "ProbeApp";
    std::string caption = "Probe Installer";  // the window's title
    // Extra top-level Info.plist keys.
    platform::PlistValue::Dictionary topLevel;
    // The JavaVM dictionary; MainClass and ClassPath are filled in when absent.
    platform::PlistValue::Dictionary javaVM;
    bool withMainClass = true;
    bool withArchive = false;  // app/jre.tar.gz in the resources
    bool withIcon = true;
    bool withStrings = true;
};
// An application bundle at dir/ProbeApp.app; returns its executable.
std::string makeApp(const std::string& dir, const AppOptions& options);
// A search sequence entry that finds a runtime bundle made at path from the JDK.
std::string runtimeEntry(const std::string& path);

// The environment of a bootstrap run: no display, diagnostics on, the user's
// preferences and temporary files inside dir.
std::map<std::string, std::optional<std::string>> bootstrapEnv(const std::string& dir);
// Entries now in a temporary directory (ThreadSanitizer's own file aside).
std::vector<std::string> leftovers(const std::string& tmpDir);
// An X server (Xvfb) on a display it picked itself; nullopt when Xvfb, xdotool
// or ImageMagick's import is missing.
class XServer {
  public:
    static std::optional<std::string> missingTool();
    XServer();
    const std::string& display() const { return display_; }
    // Visible windows with exactly this title.
    std::vector<std::string> windowsNamed(const std::string& title) const;
    std::vector<std::string> tool(const std::vector<std::string>& argv) const;  // output lines

  private:
    std::optional<Child> server_;
    std::string display_;
};

// Lines of text that begin with prefix, the prefix removed.
std::optional<std::string> valueOf(const std::string& text, const std::string& key);

}  // namespace bootstrap_test
