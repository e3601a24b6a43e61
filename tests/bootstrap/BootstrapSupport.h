// Helpers of the bootstrap tests: a loopback HTTP(S) server, a throw-away
// certificate authority and application bundles for the launcher's bootstrap mode.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlistValue.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XServer.h"

namespace bootstrap_test {

using testsupport::Child;
using testsupport::XServer;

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
// The same runtime as a vendor's archive: everything under jdk-<version>/.
std::string vendorJreArchive();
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

// The environment of a bootstrap run: the test support's child environment
// in dir, with diagnostics on and the C locale.
std::map<std::string, std::optional<std::string>> bootstrapEnv(const std::string& dir);
// Entries now in a temporary directory (ThreadSanitizer's own file aside).
std::vector<std::string> leftovers(const std::string& tmpDir);
// Lines of text that begin with prefix, the prefix removed.
std::optional<std::string> valueOf(const std::string& text, const std::string& key);

}  // namespace bootstrap_test
