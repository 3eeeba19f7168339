/*
 * Writes trace lines to a text file that Open chooses, and does nothing while no file is open.
 * Bytes formats through HexBytes and passes the result to Line, which does all the writing.
 */
#include "Trace.h"

#include <cstdarg>

namespace vadrel::sim {

Trace::~Trace() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void Trace::Open(const std::string& path) {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!path.empty()) {
        // If the file cannot be created, file_ stays null and tracing is simply off.
        file_ = std::fopen(path.c_str(), "w");
    }
}

void Trace::Line(const char* format, ...) {
    if (file_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fputc('\n', file_);
    // Flushed per line, so the trace is complete up to a crash of the host program.
    std::fflush(file_);
}

std::string HexBytes(const uint8_t* data, size_t n, size_t maxShown) {
    std::string text;
    char hex[4];
    size_t shown = n < maxShown ? n : maxShown;
    for (size_t i = 0; i < shown; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        if (i > 0) {
            text += ' ';
        }
        text += hex;
    }
    // Three bytes with maxShown 2 give "0A 1B ... (+1)".
    if (shown < n) {
        text += " ... (+" + std::to_string(n - shown) + ")";
    }
    return text;
}

void Trace::Bytes(const std::string& prefix, const uint8_t* data, size_t n, size_t maxShown) {
    if (file_ == nullptr) {
        return;
    }
    Line("%s%s", prefix.c_str(), HexBytes(data, n, maxShown).c_str());
}

} // namespace vadrel::sim
