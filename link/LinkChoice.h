// Which USB library the link loads, and their names as the platform's
// loader knows them: what a front end may choose and say, without the
// libraries' own records.
#pragma once

#include <string>

namespace vadrel {

// The library's file name as the platform's loader knows it.
#ifdef _WIN32
constexpr const char* kD2xxLibraryName = "FTD2XX.dll";
#else
constexpr const char* kD2xxLibraryName = "libftd2xx.so";
#endif
// The open library for the same chips (Linux), loaded at run time as well.
// Windows has no libftdi1 provider: there the chip maker's driver comes with
// the system, and nothing looks for the open library.
constexpr const char* kFtdi1LibraryName = "libftdi1.so.2";
#ifdef _WIN32
constexpr bool kFtdi1Provided = false;
constexpr const char* kLinkLibraryNames = "FTD2XX.dll";
#else
constexpr bool kFtdi1Provided = true;
// The libraries LinkLoad may load, as a message names them.
constexpr const char* kLinkLibraryNames = "libftd2xx.so or libftdi1.so.2";
#endif

// Which library provides the entry points. kAuto: the D2XX library when it
// loads, libftdi1 otherwise.
enum class LinkProvider { kAuto, kD2xx, kLibftdi };

// "auto", "d2xx", "libftdi" and back; false for any other text.
bool LinkParseProvider(const std::string& text, LinkProvider& provider);
const char* LinkProviderName(LinkProvider provider);

} // namespace vadrel
