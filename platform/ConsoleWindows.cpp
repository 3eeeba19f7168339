#include "platform/Console.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <io.h>
#include <thread>

namespace vadrel {

namespace {

std::atomic<int> g_interrupt{0};
std::atomic<bool> g_catching{false};

// Closing the console, logging off and shutting down end the process as soon
// as the handler returns: the handler waits for the catcher to go (the
// program has cleaned up by then), within the time the system grants.
constexpr auto kCloseGrace = std::chrono::milliseconds(4500);

BOOL WINAPI RecordInterrupt(DWORD event) {
    g_interrupt = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        const auto until = std::chrono::steady_clock::now() + kCloseGrace;
        while (g_catching && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return TRUE;
}

std::string Utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

} // namespace

// A console answers GetConsoleMode; a file, a pipe and the null device (a
// character device, which _isatty counts as a terminal) do not.
bool IsTerminal(int fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle == -1)
        return false;
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

InterruptCatcher::InterruptCatcher() {
    g_interrupt = 0;
    g_catching = true;
    SetConsoleCtrlHandler(RecordInterrupt, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
    SetConsoleCtrlHandler(RecordInterrupt, FALSE);
    g_catching = false;
}

int InterruptSignal() {
    return g_interrupt;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return args;
}

Utf8Console::Utf8Console() : previous(GetConsoleOutputCP()) {
    SetConsoleOutputCP(CP_UTF8);
}

Utf8Console::~Utf8Console() {
    if (previous != 0)
        SetConsoleOutputCP(previous);
}

} // namespace vadrel
