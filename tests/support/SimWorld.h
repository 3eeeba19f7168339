// Describes the simulated world for a test: writes a description file and
// points the simulator library at it. The library builds a new world from a
// changed description once no channel is open.
//
// The links of this process wait on a clock of their own sleeps
// (LinkSetDefaultSleep): a time limit counts the polls' pauses, never the
// time a busy machine keeps a poll from running. An untimed world answers at
// once, so the pauses take no real time. A timed world (`timed = yes`, or
// VADREL_SIM_TIMED) delivers its bytes in wire time: there the pauses are
// slept for real, as they are for a test that looks at the window while a
// job waits on the device (KeepRealWaits).
#pragma once

#include "link/SpiLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace vadrel {

class SimWorld {
public:
    SimWorld() {
        char pattern[] = "/tmp/vadrel-sim-XXXXXX";
        const char* dir = mkdtemp(pattern);
        directory = dir != nullptr ? dir : "/tmp";
    }
    ~SimWorld() {
        unsetenv("VADREL_SIM_CONFIG");
        LinkSetDefaultSleep(nullptr, nullptr);
        std::string command = "rm -rf '" + directory + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    // Uses `description` (the simulator's [sim]/[device] sections).
    void Describe(const std::string& description) {
        const std::string path = directory + "/world-" + std::to_string(++generation) + ".ini";
        std::ofstream(path) << description;
        setenv("VADREL_SIM_CONFIG", path.c_str(), 1);
        LinkSetDefaultSleep(realWaits || Timed(description) ? &SleepReally : &SleepNot, nullptr);
    }
    // The links sleep for real in every world described from now on.
    void KeepRealWaits() { realWaits = true; }
    // Whether the simulator runs `description` in wire time.
    static bool Timed(const std::string& description) {
        if (const char* timed = std::getenv("VADREL_SIM_TIMED"); timed != nullptr && *timed != '\0')
            return std::string(timed) != "0";
        std::istringstream lines(description);
        std::string line;
        while (std::getline(lines, line)) {
            line.erase(std::remove_if(line.begin(), line.end(),
                                      [](unsigned char c) { return std::isspace(c) != 0; }),
                       line.end());
            if (line == "timed=1" || line == "timed=yes" || line == "timed=true" ||
                line == "timed=on")
                return true;
        }
        return false;
    }
    // A folder of the test's own, removed with the world.
    std::string Folder(const std::string& name) const {
        const std::string path = directory + "/" + name;
        std::string command = "mkdir -p '" + path + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << command;
        return path;
    }
    const std::string& Directory() const { return directory; }

    // The stand-in library the test's loader path holds: the D2XX one, or
    // libftdi1's where the test runs through the libftdi1 provider
    // (VADREL_TEST_USB_LIBRARY, set by the test's second registration).
    static const char* LibraryName() {
        const char* name = std::getenv("VADREL_TEST_USB_LIBRARY");
        return name != nullptr && *name != '\0' ? name : "libftd2xx.so";
    }
    // A trace line of a read call of either stand-in.
    static bool IsReadLine(const std::string& line) {
        return line.rfind("FT_Read(", 0) == 0 || line.rfind("libusb bulk IN(", 0) == 0;
    }

private:
    static void SleepNot(void*, uint32_t) {}
    static void SleepReally(void*, uint32_t milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    std::string directory;
    int generation = 0;
    bool realWaits = false;
};

} // namespace vadrel
