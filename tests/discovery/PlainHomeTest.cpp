// Plain runtime homes judged by the directory probe: the descriptor read from
// release, the launcher library's ELF header, and the reason each refusal
// gives. Homes are small fixtures: a release file, a script for bin/java and
// a launcher library that is this test program's own ELF header, or a damaged one.
#include <gtest/gtest.h>

#include <filesystem>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/FileManager.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

constexpr size_t kMachineOffset = 18;  // e_machine, in both ELF classes

// The first 64 bytes of this program: a valid header of this launcher's architecture.
std::string ownHeader() {
    std::string self = testsupport::readFile("/proc/self/exe");
    return self.substr(0, 64);
}

// Takes the header by value, so the caller's copy stays unchanged. The low byte goes first: 183 is
// stored as 0xb7, 0x00.
std::string withMachine(std::string header, uint16_t machine) {
    header[kMachineOffset] = char(machine & 0xff);  // the test machines are little-endian
    header[kMachineOffset + 1] = char(machine >> 8);
    return header;
}

// The defaults describe a JDK that the probe accepts, so a case only has to change the one thing
// it is about.
struct Home {
    std::string release = "IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"17.0.9\"\n";
    std::optional<std::string> library = ownHeader();  // none: no lib/libjli.so
    std::string libraryPath = "lib/libjli.so";
    bool releaseFile = true, java = true, javac = true, libraryIsDirectory = false;
};

void makeHome(const std::string& at, const Home& h) {
    // lib is made even when no library goes into it, so a home without the library still has the
    // directory it would be in.
    testsupport::makeDirs(at + "/lib");
    if (h.releaseFile) writeFile(at + "/release", h.release);
    if (h.java) writeFile(at + "/bin/java", "#!/bin/sh\nexit 0\n", 0755);
    if (h.javac) writeFile(at + "/bin/javac", "#!/bin/sh\nexit 0\n", 0755);
    // The directory flag wins over the library content, because both would take the same path.
    if (h.libraryIsDirectory) testsupport::makeDirs(at + "/" + h.libraryPath);
    else if (h.library) writeFile(at + "/" + h.libraryPath, *h.library);
}

struct Outcome {
    bool accepted = false;
    std::string reason, identifier, version;
};

// Each call uses a fresh Launcher, so refusals and the chosen bundle come from this one path. The
// outcome is copied out before the Launcher goes away.
Outcome probe(const std::string& path, const RuntimeRequirements& r) {
    Launcher l;
    platform::FileManager fm;
    l.findDirectoryJavaBundle(path, fm, r);
    Outcome o;
    o.accepted = bool(l.javaBundle);
    if (!l.refusals.empty()) o.reason = l.refusals.back().reason;
    if (l.javaBundle) {
        o.identifier = l.javaBundle->identifier().value_or("");
        o.version = l.javaVersion.value_or("");
    }
    // launchJavaVersion is a global that outlives the local Launcher; left set, it would leak into
    // the next probe or test.
    launchJavaVersion.reset();
    return o;
}

TEST(PlainHome, EachRefusalSaysWhy) {
    // Picks whichever of the two machine numbers this program is not built for, so the case works
    // on both architectures. Both numbers fit in the low byte, which is all that is read here.
    const uint16_t otherMachine = ownHeader()[kMachineOffset] == 62 /* x86_64 */ ? 183 /* aarch64 */ : 62;
    std::string class32 = ownHeader();
    // Only the class byte changes; the rest stays this program's own header, so nothing else in it
    // can cause the refusal.
    class32[4] = 1;  // ELFCLASS32
    const RuntimeRequirements any = RuntimeRequirements::any();
    // Sets no bounds and no identifier prefix, which leaves the ban on pre-releases as its only
    // demand.
    const RuntimeRequirements strict = {std::nullopt, std::nullopt, std::nullopt, false};

    // The reason is compared as a beginning, so "architecture (" is enough where the detail that
    // follows is not the point.
    struct Case {
        std::string what;
        Home home;
        RuntimeRequirements requirements;
        std::string reason;  // empty: accepted
    };
    // Applies one change to a default Home and returns it, which lets each row below state only
    // how it differs.
    auto home = [](auto change) {
        Home h;
        change(h);
        return h;
    };
    // In the binary case the length 21 is given by hand: 18 characters up to the line end plus
    // three control bytes. Without it the string would stop at the zero byte. The huge file holds
    // 10 MiB of filler against the limit of 1 MiB.
    const std::vector<Case> cases = {
        {"accepted", Home{}, {"17", "17", "net.temurin.jdk", false}, ""},
        {"below the minimum", Home{}, {"21", {}, {}, false}, "below-minimum (17.0.9 is below the minimum 21)"},
        {"above the maximum", Home{}, {{}, "11", {}, false}, "above-maximum (17.0.9 is above the maximum 11)"},
        {"pre-release", home([](Home& h) { h.release = "JAVA_VERSION=\"22-ea\"\n"; }), strict, "pre-release (22-ea)"},
        {"identifier",
         Home{},
         {{}, {}, "com.azul.", false},
         "identifier (net.temurin.jdk does not begin with com.azul.)"},
        {"other machine", home([&](Home& h) { h.library = withMachine(ownHeader(), otherMachine); }), any,
         "architecture (built for " + std::string(otherMachine == 183 ? "aarch64" : "x86_64") + ", this launcher is "},
        {"other class", home([&](Home& h) { h.library = class32; }), any, "architecture (built for 32-bit "},
        {"empty library", home([](Home& h) { h.library = ""; }), any, "architecture ("},
        {"text library", home([](Home& h) { h.library = "INPUT(libjli.so.1)\n"; }), any, "architecture ("},
        {"truncated header", home([](Home& h) { h.library = ownHeader().substr(0, 30); }), any, "architecture ("},
        {"library is a directory", home([](Home& h) { h.libraryIsDirectory = true; }), any, "architecture ("},
        {"no release", home([](Home& h) { h.releaseFile = false; }), any, "not-a-runtime (no release file)"},
        {"empty release", home([](Home& h) { h.release = ""; }), any, "not-a-runtime (release names no JAVA_VERSION)"},
        {"no JAVA_VERSION", home([](Home& h) { h.release = "IMPLEMENTOR=\"Debian\"\n"; }), any,
         "not-a-runtime (release names no JAVA_VERSION)"},
        {"no bin/java", home([](Home& h) { h.java = false; }), any, "not-a-runtime (no executable bin/java)"},
        {"no launcher library", home([](Home& h) { h.library.reset(); }), any, "not-a-runtime (no lib/libjli.so)"},
        {"binary release", home([](Home& h) { h.release = std::string("JAVA_VERSION=\"17\"\n\0\x01\x02", 21); }), any,
         "unreadable (release: binary content)"},
        {"huge release", home([](Home& h) { h.release = "JAVA_VERSION=\"17\"\n" + std::string(10 << 20, '#'); }), any,
         "unreadable (release: larger than 1 MiB)"},
        {"unterminated quote", home([](Home& h) { h.release = "IMPLEMENTOR=\"Debian\nJAVA_VERSION=\"17\"\n"; }), any,
         "unreadable (release: unterminated quote on line 1)"},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / ("home" + std::to_string(n++));
        makeHome(path, c.home);
        Outcome o = probe(path, c.requirements);
        if (c.reason.empty()) {
            EXPECT_TRUE(o.accepted) << o.reason;
            EXPECT_EQ(o.identifier, "net.temurin.jdk");
            EXPECT_EQ(o.version, "17.0.9");
        } else {
            EXPECT_FALSE(o.accepted);
            // Cuts the actual reason to the expected length; a shorter actual reason still fails,
            // because substr then returns all of it.
            EXPECT_EQ(o.reason.substr(0, c.reason.size()), c.reason) << o.reason;
        }
    }
}

TEST(PlainHome, JavaEightLayoutsAndTheJreIdentifier) {
    TempDir dir;
    for (const char* library : {"lib/jli/libjli.so", "lib/amd64/jli/libjli.so", "jre/lib/amd64/jli/libjli.so"}) {
        SCOPED_TRACE(library);
        // The library paths contain slashes, so a hash of the path serves as a flat directory name
        // that differs per layout.
        std::string path = dir / ("home-" + std::to_string(std::hash<std::string>()(library)));
        Home h;
        h.release = "JAVA_VERSION=\"1.8.0_402\"\nIMPLEMENTOR=\"Azul Systems, Inc.\"\n";
        h.libraryPath = library;
        // Without bin/javac the home counts as a JRE, which the identifier ending in .jre required
        // below confirms.
        h.javac = false;
        makeHome(path, h);
        // The null second argument asks for the library's path alone; each of the three layouts
        // must be found where it was put.
        EXPECT_EQ(javaruntime::launcherLibrary(path, nullptr), path + "/" + library);
        Outcome o = probe(path, {"1.8", "1.8", "com.azul.zulu.jre", false});
        EXPECT_TRUE(o.accepted) << o.reason;
        // The full version is kept with its update number, though bounds of 1.8 on both sides
        // admitted it.
        EXPECT_EQ(o.version, "1.8.0_402");
        // Its Java home is the directory itself.
        EXPECT_EQ(javaruntime::javaExecutable(path), path + "/bin/java");
    }
}

// The name must match at the beginning and in any letter case: "eclipse adoptium" is recognised,
// while "An Oracle reseller" falls back to net.java.openjdk, as unknown vendors and an absent name
// do.
TEST(PlainHome, VendorIdentifierByTheBeginningOfImplementor) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"Oracle Corporation", "com.oracle.java"},
        {"Eclipse Adoptium", "net.temurin"},
        {"eclipse adoptium", "net.temurin"},
        {"Azul Systems, Inc.", "com.azul.zulu"},
        {"Amazon.com Inc.", "com.amazon.corretto"},
        {"BellSoft", "com.bell-sw.liberica"},
        {"Microsoft", "com.microsoft"},
        {"SAP SE", "com.sap.sapmachine"},
        {"JetBrains s.r.o.", "com.jetbrains.jbr"},
        {"GraalVM Community", "org.graalvm"},
        {"Debian", "net.java.openjdk"},
        {"Red Hat, Inc.", "net.java.openjdk"},
        {"An Oracle reseller", "net.java.openjdk"},
        {std::nullopt, "net.java.openjdk"},
    };
    for (const auto& [implementor, prefix] : cases) {
        // The second argument says whether the home is a full JDK and decides only the ending,
        // .jdk or .jre.
        EXPECT_EQ(javaruntime::vendorIdentifier(implementor, true), prefix + ".jdk") << implementor.value_or("-");
        EXPECT_EQ(javaruntime::vendorIdentifier(implementor, false), prefix + ".jre") << implementor.value_or("-");
    }
}

TEST(PlainHome, ReportListsCandidatesInSearchOrder) {
    Launcher l;
    // A Launcher that has examined nothing still gives the heading, with "(none found)" in place
    // of a list.
    EXPECT_EQ(l.refusalReport(), "no suitable Java runtime; candidates examined:\n  (none found)\n");
    TempDir dir;
    Home old;
    old.release = "JAVA_VERSION=\"11.0.2\"\n";
    makeHome(dir / "old", old);
    platform::FileManager fm;
    const RuntimeRequirements r = {"17", {}, {}, false};
    // Both probes use the same Launcher, so their refusals add up in call order, and the report
    // keeps that order.
    l.findDirectoryJavaBundle(dir / "missing", fm, r);
    l.findDirectoryJavaBundle(dir / "old", fm, r);
    EXPECT_EQ(l.refusalReport(), "no suitable Java runtime; candidates examined:\n  " + dir / "missing" +
                                     ": not-a-runtime (nothing at this path)\n  " + dir / "old" +
                                     ": below-minimum (11.0.2 is below the minimum 17)\n");
    // The second probe judged a real home and so wrote the global, which has to be cleared for
    // later tests.
    launchJavaVersion.reset();
}

}  // namespace
