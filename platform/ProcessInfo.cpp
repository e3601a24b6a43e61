#include "platform/ProcessInfo.h"

#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/FileManager.h"

extern char** environ;

namespace platform {

namespace {
// Created on first use and not locked. Filling it again invalidates references to the earlier
// strings.
std::vector<std::string>& argumentStore() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

void setProcessArguments(int argc, char** argv) {
    auto& args = argumentStore();
    args.clear();
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& processArguments() { return argumentStore(); }

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::vector<std::pair<std::string, std::string>> environmentEntries() {
    // A lookup of a name gives the first entry that has it followed by "=".
    std::unordered_map<std::string_view, std::string_view> firstValue;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const size_t eq = entry.find('=');
        if (eq != std::string_view::npos && eq > 0) firstValue.try_emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    std::vector<std::pair<std::string, std::string>> list;
    list.reserve(firstValue.size());
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto value = firstValue.find(entry.substr(0, entry.find('=')));
        if (value != firstValue.end()) list.emplace_back(value->first, value->second);
    }
    return list;
}

std::string executablePath() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return processArguments().empty() ? std::string() : processArguments()[0];
    // readlink returns a length and writes no terminating NUL, so the zero padding is cut off
    // here.
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::string executableDirectory() { return stringByDeletingLastPathComponent(executablePath()); }

std::string globallyUniqueString() {
    static std::atomic<uint64_t> counter{0};
    // getrandom(2) rather than std::random_device: the C++ runtime linked into
    // the launcher would take arc4random, which needs a newer C library than the
    // systems a bundle must start on.
    static const uint64_t seed = [] {
        uint64_t value = 0;
        // A failed or short read falls back on the clock, with the process id in the upper half to
        // keep processes apart.
        if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
            value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(::getpid()) << 32);
        return value;
    }();
    // Zero filling and the size less one keep the name terminated even when it is cut short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    uint64_t hostHash = std::hash<std::string>{}(host);
    auto now = std::chrono::system_clock::now().time_since_epoch().count();
    char out[96];
    // The counter separates calls within one process: the first text ends in 0000000000000001, the
    // next in 2.
    std::snprintf(out, sizeof out, "%08llX-%04X-%016llX-%016llX",
                  static_cast<unsigned long long>(hostHash & 0xffffffffULL), static_cast<unsigned>(::getpid() & 0xffff),
                  static_cast<unsigned long long>(seed ^ static_cast<uint64_t>(now)),
                  static_cast<unsigned long long>(counter.fetch_add(1)) + 1);
    return out;
}

unsigned usableProcessorCount() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) online = std::min<long>(online, CPU_COUNT(&set));
    return static_cast<unsigned>(std::max<long>(online, 1));
}

std::thread startThreadBeside(std::function<void()> body) {
    cpu_set_t all;
    CPU_ZERO(&all);
    const int here = ::sched_getcpu();
    const bool spread = ::sched_getaffinity(0, sizeof all, &all) == 0 && here >= 0 && here < CPU_SETSIZE &&
                        CPU_ISSET(here, &all) && CPU_COUNT(&all) > 1;
    if (!spread) return std::thread(std::move(body));
    // The thread is queued here once made: moved while it waits, before it
    // widens its CPUs again, so that the narrowing never outlasts its start.
    auto placed = std::make_shared<std::latch>(1);
    std::thread thread([placed, all, body = std::move(body)] {
        placed->wait();
        ::sched_setaffinity(0, sizeof all, &all);
        body();
    });
    cpu_set_t elsewhere = all;
    CPU_CLR(here, &elsewhere);
    ::pthread_setaffinity_np(thread.native_handle(), sizeof elsewhere, &elsewhere);
    placed->count_down();
    return thread;
}

}  // namespace platform
