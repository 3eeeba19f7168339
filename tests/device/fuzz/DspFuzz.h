// One fuzz case of the built-in memory's protocol: a whole session (connect,
// list, download the listed files, set the clock, erase) against a DSP whose
// every answer byte comes from the input, through a fake link. The libFuzzer
// target and the regular test suite (deterministic mutations) both call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vadrel::testdsp {

// Empty when the session kept its promises on this input, otherwise a
// description of the first one it broke:
//   - every listed name is a plain file name, unique in its listing;
//   - nothing is created outside the download folder, and in it only files
//     under listed names (no folder, no other name, no temporary file left);
//   - a file reported as downloaded holds exactly the bytes the DSP sent for
//     it after its header;
//   - the session ends within the time its protocol limits allow.
// Reads and writes outside their buffers are the sanitizers' to find.
// `downloaded`, when given, receives the number of files reported as
// downloaded (so a test can tell how deep its inputs reach).
std::string CheckDspSession(const uint8_t* data, size_t size, size_t* downloaded = nullptr);

// Well-formed answer streams: a session with pictures, a clip, an empty
// memory, a long listing.
std::vector<std::vector<uint8_t>> DspSeeds();

} // namespace vadrel::testdsp
