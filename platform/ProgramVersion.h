// The version of the running program as the system shows it.
#pragma once

#include <string>

namespace vadrel {

// On Windows the "FileVersion" string of the executable's version resource
// (block "040904E4", United States English, Windows Latin-1); empty when the
// executable has none. Elsewhere, where executables carry no version
// resource, the version the program was built as.
std::string ProgramVersion();

} // namespace vadrel
