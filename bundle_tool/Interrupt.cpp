/*
 * Records the first interrupting signal in a flag for ordinary code to poll, while an
 * InterruptHandlers object lives; its destructor puts the earlier handlers back.
 */
#include <signal.h>

#include <iterator>

#include "bundle_tool/Tool.h"

namespace bundle {

namespace {

volatile sig_atomic_t gSignal = 0;
// SIGPIPE too: `create ... 2>&1 | head` ends it when head has read enough.
constexpr int kInterrupting[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// kSignals bounds the loops over both kInterrupting and previous_, so the two must agree.
static_assert(std::size(kInterrupting) == InterruptHandlers::kSignals);

void note(int signal) {
    if (gSignal == 0) gSignal = signal;
}

}  // namespace

InterruptHandlers::InterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals; ++i) ::sigaction(kInterrupting[i], &action, &previous_[i]);
}

InterruptHandlers::~InterruptHandlers() {
    for (size_t i = 0; i < kSignals; ++i) ::sigaction(kInterrupting[i], &previous_[i], nullptr);
}

// The default action must be restored first, or raise would only run the handler again and return.
void InterruptHandlers::endByTheSignal() {
    const int signal = gSignal;
    if (signal == 0) return;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

int interruptingSignal() { return gSignal; }

}  // namespace bundle
