// The console a command-line program runs in: whether a stream is a
// terminal, the interrupt keys, the command line as text and the text the
// console shows.
#pragma once

#include <string>
#include <vector>

namespace vadrel {

// True when descriptor `fd` (0 input, 1 output, 2 errors) is an interactive
// console or terminal, not a file, a pipe or the null device.
bool IsTerminal(int fd);

// Catches the interrupts for its lifetime: SIGINT and SIGTERM; on Windows
// Ctrl+C (reported as SIGINT) and Ctrl+Break or the console being closed
// (reported as SIGTERM). The handler only records the interrupt; the program
// stops its work at the next chance and cleans up as at any other end. A
// closed console ends the process once the handler returns, so there the
// handler waits (a few seconds at most) until the catcher is gone.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// The signal number of the interrupt that arrived since the last catcher was
// made; 0 while none did.
int InterruptSignal();

// The arguments after the program name, as UTF-8 text. On Windows they are
// read from the system's own (Unicode) command line, so a folder named in
// any script reaches the program whatever the console's code page; elsewhere
// they are `argv` as given.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// For its lifetime the console shows the program's UTF-8 output as text (on
// Windows the console's output code page is UTF-8 meanwhile; nothing to do
// elsewhere).
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    unsigned previous = 0;
};

} // namespace vadrel
