#include "os/signals.h"

#include <csignal>

#include <signal.h>
#include <unistd.h>

#include "os/terminal.h"

namespace tally::os {

namespace {

// Written by the handlers, read by the run: the one place where state is
// shared with a signal handler.
volatile std::sig_atomic_t pending_stop = 0;
volatile std::sig_atomic_t pending_resize = 0;

void on_stop_signal(int number) {
    if (pending_stop != 0) {
        // The run did not end after the first signal: put the terminal
        // back and end now.
        restore_terminal_now();
        ::_exit(128 + number);
    }
    pending_stop = number;
}

void on_resize_signal(int) {
    pending_resize = 1;
}

void install(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // One stop handler at a time: a second signal waits until the first
    // has been recorded.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    action.sa_flags = 0;  // no SA_RESTART: a key wait must see the signal
    ::sigaction(number, &action, nullptr);
}

}  // namespace

void install_stop_signals() {
    install(SIGINT, on_stop_signal);
    install(SIGTERM, on_stop_signal);
    install(SIGHUP, on_stop_signal);
    install(SIGWINCH, on_resize_signal);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

int stop_signal() {
    return pending_stop;
}

bool take_resize() {
    if (pending_resize == 0) return false;
    pending_resize = 0;
    return true;
}

}  // namespace tally::os
