// An SPI slave on the device's bus. The chip routes every clocked byte to the
// slaves whose chip-select line is low; the bus is full duplex, so each byte
// the master shifts out shifts one byte in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadrel::sim {

// The master drives its data line high while it only reads, so a slave
// sees this byte for every byte of a read-only transfer.
constexpr uint8_t kIdleByte = 0xFF;

class Slave {
public:
    virtual ~Slave() = default;
    virtual const char* Name() const = 0;
    // Chip-select edges: Select on the falling edge, Deselect on the rising one.
    virtual void Select() = 0;
    virtual void Deselect() = 0;
    // n bytes in both directions. mosi == nullptr: the master only reads
    // (every byte is kIdleByte). miso == nullptr: the master discards what
    // the slave answers. Slaves handle whole buffers at once, so bulk data
    // moves with block copies rather than byte by byte.
    virtual void Exchange(const uint8_t* mosi, uint8_t* miso, size_t n) = 0;
};

// Little-endian and big-endian field helpers for the simulated memories.
inline uint32_t Get32LE(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t Get16LE(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline void Put32LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void Put16LE(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

} // namespace vadrel::sim
