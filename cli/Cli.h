// vadrel-cli: the device from a script or a terminal, through the same
// session core as the window.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vadrel {

// Exit statuses.
enum CliStatus {
    kCliOk = 0,
    kCliFailed = 1,        // the command ran and failed
    kCliUsage = 2,         // the command line was wrong
    kCliNoDevice = 3,      // no device, or not the one named
    kCliInterrupted = 128, // plus the signal (SIGINT, SIGTERM) that ended the command
};

// Runs one command line (without the program name). Results go to `out`,
// messages and progress to `err`.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace vadrel
