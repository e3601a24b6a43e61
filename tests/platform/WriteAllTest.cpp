// Whole-buffer writes: signals and short writes do not lose data; a full
// non-blocking descriptor or a gone reader ends the write at once.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

namespace {

std::atomic<int> interruptions{0};
void countInterruption(int) { ++interruptions; }

// Handles a signal another way (without SA_RESTART) for the scope's length.
class ScopedSignal {
  public:
    ScopedSignal(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction sa = {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        installed_ = ::sigaction(signal, &sa, &old_) == 0;
    }
    ~ScopedSignal() {
        if (installed_) ::sigaction(signal_, &old_, nullptr);
    }
    ScopedSignal(const ScopedSignal&) = delete;
    ScopedSignal& operator=(const ScopedSignal&) = delete;
    bool installed() const { return installed_; }

  private:
    int signal_;
    struct sigaction old_ = {};
    bool installed_ = false;
};

struct Pipe {
    platform::UniqueFd read, write;
    explicit Pipe(int flags = 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | flags) == 0) {
            read.reset(fds[0]);
            write.reset(fds[1]);
        }
    }
};

std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}

}  // namespace

TEST(WriteAll, SignalsDuringABlockedWriteLoseNothing) {
    // A blocked write that a signal interrupts comes back with EINTR (nothing
    // written yet) or a short count (part written): both must go on.
    ScopedSignal interrupt(SIGUSR1, countInterruption);
    ASSERT_TRUE(interrupt.installed());
    Pipe p;
    ASSERT_TRUE(p.read && p.write);
    const std::string data = pattern(8u << 20);
    std::atomic<bool> finished{false};
    bool written = false;
    std::thread writer([&] {
        written = platform::writeAll(p.write.get(), data);
        p.write.reset();
        finished = true;
    });
    std::string received;
    char buffer[4096];
    for (;;) {
        if (!finished) ::pthread_kill(writer.native_handle(), SIGUSR1);
        ssize_t n = ::read(p.read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    writer.join();

    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    EXPECT_GT(interruptions.load(), 0) << "no signal reached the writer: the test proved nothing";
}

TEST(WriteAll, FailsAtOnceWhereTheDescriptorCannotTakeTheRest) {
    ScopedSignal ignorePipe(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(ignorePipe.installed());
    struct Case {
        const char* name;
        int pipeFlags;
        bool closeReader;
        int expectedErrno;
    };
    const Case cases[] = {
        {"full non-blocking pipe", O_NONBLOCK, false, EAGAIN},
        {"reader gone", 0, true, EPIPE},
    };
    const std::string data = pattern(1u << 20);  // more than a pipe holds
    for (const Case& c : cases) {
        Pipe p(c.pipeFlags);
        ASSERT_TRUE(p.read && p.write) << c.name;
        if (c.closeReader) p.read.reset();
        errno = 0;
        EXPECT_FALSE(platform::writeAll(p.write.get(), data)) << c.name;
        EXPECT_EQ(errno, c.expectedErrno) << c.name;
    }
}
