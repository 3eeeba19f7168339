// libFuzzer target for the text configuration reader: any input must parse
// without a fault, and a record that loads must write back to a text that
// loads to the same 23 values.
#include "params/ConfigFile.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static wxInitializer toolkit;
    wxLog::EnableLogging(false); // one debug line per key would drown the run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vadrel;
    const wxString text = wxString::From8BitData(reinterpret_cast<const char*>(data), size);
    // A number the strict reading accepts reads the same leniently.
    uint32_t strict = 0;
    if (ParseConfigNumber(text, strict) && strict != ParseConfigValue(text))
        abort();
    DeviceParameters loaded{};
    ConfigProblem problem;
    const int result = ParseConfigText(text, loaded, nullptr, &problem);
    if (result == kConfigNotANumber &&
        (problem.line < 1 || problem.key < 0 || ConfigProblemText(problem).empty()))
        abort();
    if (result != kConfigOk)
        return 0;
    ConfigRangeReport(loaded, ConfigKeysOutsideDialogRanges(loaded));
    DeviceParameters again{};
    if (ParseConfigText(ConfigText(loaded), again) != kConfigOk)
        abort();
    for (int i = 0; i < kConfigKeyCount; ++i) {
        if (ConfigField(loaded, i) != ConfigField(again, i))
            abort();
    }
    return 0;
}
