// Optional text trace of everything the simulated chip sees: API calls with
// their arguments and bytes, decoded SPI commands per slave, GPIO changes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vadrel::sim {

class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Opens (truncates) the trace file; an empty path switches tracing off.
    void Open(const std::string& path);
    bool On() const { return file_ != nullptr; }

#ifdef __MINGW32__
    // The C99 printf of the MinGW runtime (sizes with %zu) on Windows.
    void Line(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
#else
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif
    // "prefix" then up to maxShown bytes in hex, then "... (+n)" for the rest.
    void Bytes(const std::string& prefix, const uint8_t* data, size_t n, size_t maxShown = 32);

private:
    std::FILE* file_ = nullptr;
};

std::string HexBytes(const uint8_t* data, size_t n, size_t maxShown = 32);

} // namespace vadrel::sim
