#include <signal.h>

#include "bundle_tool/Tool.h"

namespace bundle {

namespace {

volatile sig_atomic_t gSignal = 0;
constexpr int kInterrupting[] = {SIGINT, SIGTERM, SIGHUP};

void note(int signal) {
    if (gSignal == 0) gSignal = signal;
}

}  // namespace

InterruptHandlers::InterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kInterrupting[i], &action, &previous_[i]);
}

InterruptHandlers::~InterruptHandlers() {
    for (int i = 0; i < 3; ++i) ::sigaction(kInterrupting[i], &previous_[i], nullptr);
}

void InterruptHandlers::endByTheSignal() {
    const int signal = gSignal;
    if (signal == 0) return;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

int interruptingSignal() { return gSignal; }

}  // namespace bundle
