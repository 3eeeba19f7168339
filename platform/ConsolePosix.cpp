/*
 * Turns SIGINT and SIGTERM into a process-wide number the program polls, and puts the previous
 * handlers back when the catcher is destroyed.
 */
#include "platform/Console.h"

#include <csignal>

#include <unistd.h>

namespace vadrel {

namespace {

volatile std::sig_atomic_t g_interrupt = 0;

extern "C" void RecordInterrupt(int signal) {
    g_interrupt = signal;
}

// Single slots, so catchers must not overlap: a second would save RecordInterrupt over the
// original handlers.
struct sigaction g_oldInt {};
struct sigaction g_oldTerm {};

} // namespace

bool IsTerminal(int fd) {
    return isatty(fd) != 0;
}

// No SA_RESTART: a question waiting on the terminal is answered "no" by the
// interrupted read.
InterruptCatcher::InterruptCatcher() {
    // Cleared before the handlers go in, so a signal arriving during setup is kept.
    g_interrupt = 0;
    struct sigaction action {};
    action.sa_handler = RecordInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

InterruptCatcher::~InterruptCatcher() {
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
}

int InterruptSignal() {
    return g_interrupt;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    // With argc 0 the range is empty rather than reversed.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

} // namespace vadrel
