// One fuzz case of the clip repair: runs RepairClip on arbitrary bytes held in
// memory and checks every promise the repair makes whatever the clip holds.
// The libFuzzer target and the regular test suite (deterministic mutations)
// both call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vadrel::testclip {

// Empty when the repair kept its promises on this input, otherwise a
// description of the first one it broke:
//   - every read lies inside the file, every write starts inside it or at its
//     end, no offset is negative;
//   - the work done is bounded by the file's size;
//   - the result is one of the named codes;
//   - the repair changes only header fields, chunk size fields (the four
//     bytes after a "00dc") and the area from the trailer on;
//   - one window over the clip, header-by-header access with the sizes read
//     back for the index, and short windows with positions forgotten
//     half-way all give the same outcome;
//   - after a success the index agrees with itself and with the chunks: it
//     starts with the chunk at 228, each entry's chunk follows the one before
//     without a gap, names a "00dc" chunk with that size, the last ends 4
//     bytes before the index, and "idx1" counts exactly the entries written;
//     the RIFF and movie list sizes match.
std::string CheckRepairOnInput(const uint8_t* data, size_t size);

} // namespace vadrel::testclip
