#include "os/signals.h"

#include <csignal>

#include <signal.h>
#include <unistd.h>

#include "os/terminal.h"

namespace tally::os {

// Written by the handlers, read by the run: the one place where state is
// shared with a signal handler. The flag that signals.h reads inline is
// set after the signal it stands for.
std::atomic<bool> signals_detail::stop_or_suspend_seen{false};

namespace {

volatile std::sig_atomic_t pending_stop = 0;
volatile std::sig_atomic_t pending_resize = 0;
volatile std::sig_atomic_t pending_suspend = 0;
volatile std::sig_atomic_t pending_continue = 0;

void on_stop_signal(int number) {
    if (pending_stop != 0) {
        // The run did not end after the first signal: put the terminal
        // back and end now.
        restore_terminal_now();
        ::_exit(128 + number);
    }
    pending_stop = number;
    signals_detail::stop_or_suspend_seen = true;
}

void on_resize_signal(int) {
    pending_resize = 1;
}

void on_suspend_signal(int) {
    pending_suspend = 1;
    signals_detail::stop_or_suspend_seen = true;
}

void on_continue_signal(int) {
    pending_continue = 1;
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
    sigaddset(&action.sa_mask, SIGQUIT);
    action.sa_flags = 0;  // no SA_RESTART: a key wait must see the signal
    ::sigaction(number, &action, nullptr);
}

void ignore(int number) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
}

}  // namespace

void install_stop_signals() {
    install(SIGINT, on_stop_signal);
    install(SIGTERM, on_stop_signal);
    install(SIGHUP, on_stop_signal);
    install(SIGQUIT, on_stop_signal);
    install(SIGTSTP, on_suspend_signal);
    install(SIGCONT, on_continue_signal);
    install(SIGWINCH, on_resize_signal);
    ignore(SIGPIPE);
    ignore(SIGTTOU);
    ignore(SIGXFSZ);
}

int signals_detail::pending_stop_signal() {
    return pending_stop;
}

bool take_resize() {
    if (pending_resize == 0) return false;
    pending_resize = 0;
    return true;
}

bool signals_detail::take_pending_suspend() {
    if (pending_suspend == 0) return false;
    pending_suspend = 0;
    return true;
}

void stop_process() {
    give_back_terminal();
    // SIGTSTP's own default action rather than SIGSTOP: the shell reports
    // the job as stopped by Ctrl-Z, and the system leaves an orphaned
    // process group running instead of stopping it for good.
    struct sigaction stop {};
    struct sigaction handler {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &handler);
    sigset_t only_stop;
    sigset_t mask;
    sigemptyset(&only_stop);
    sigaddset(&only_stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &only_stop, &mask);
    ::raise(SIGTSTP);  // returns once continued
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGTSTP, &handler, nullptr);
    // The screen was given back: it is drawn again whether or not the
    // process was in fact stopped.
    pending_continue = 1;
}

bool take_continue() {
    if (pending_continue == 0) return false;
    pending_continue = 0;
    return true;
}

}  // namespace tally::os
