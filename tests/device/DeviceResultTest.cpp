#include "device/DeviceInterface.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace vadrel {
namespace {

// Every failure with a reason of its own says it in words, each its own;
// success and a plain failure add nothing after the name.
TEST(DeviceResultText, EveryReasonHasItsOwnText) {
    const int reasons[] = {kDeviceListUnbounded, kDeviceNotReady,       kDeviceNoRecording,
                           kDeviceNoSuchFile,    kDeviceNoSuchFolder,   kDeviceInvalidName,
                           kDeviceReadOnly,      kDeviceFolderNotEmpty, kDeviceCardFault,
                           kDeviceDamaged,       kDeviceListIncomplete};
    std::set<std::string> texts;
    for (int reason : reasons) {
        const std::string text = DeviceResultText(reason);
        EXPECT_FALSE(text.empty()) << reason;
        EXPECT_TRUE(texts.insert(text).second) << reason << ": " << text;
    }
    EXPECT_STREQ(DeviceResultText(kDeviceOk), "");
    EXPECT_STREQ(DeviceResultText(kDeviceError), "");
    EXPECT_STREQ(DeviceResultText(12345), "");
}

// A result means one thing whichever operation returned it: the download's
// results reuse only success and the plain failure.
TEST(DeviceResults, NoTwoMeaningsShareANumber) {
    const std::pair<const char*, int> codes[] = {
        {"kDeviceOk", kDeviceOk},
        {"kDeviceError", kDeviceError},
        {"kDeviceListUnbounded", kDeviceListUnbounded},
        {"kDeviceNotReady", kDeviceNotReady},
        {"kDeviceNoRecording", kDeviceNoRecording},
        {"kDeviceNoSuchFile", kDeviceNoSuchFile},
        {"kDeviceNoSuchFolder", kDeviceNoSuchFolder},
        {"kDeviceInvalidName", kDeviceInvalidName},
        {"kDeviceReadOnly", kDeviceReadOnly},
        {"kDeviceFolderNotEmpty", kDeviceFolderNotEmpty},
        {"kDeviceCardFault", kDeviceCardFault},
        {"kDeviceDamaged", kDeviceDamaged},
        {"kDeviceListIncomplete", kDeviceListIncomplete},
        {"kDownloadFailedShown", kDownloadFailedShown},
        {"kDownloadRepairFailed", kDownloadRepairFailed},
        {"kDownloadKept", kDownloadKept},
        {"kDownloadStopped", kDownloadStopped},
    };
    static_assert(int{kDownloadDone} == int{kDeviceOk} &&
                  int{kDownloadFailed} == int{kDeviceError});
    std::map<int, std::string> seen;
    for (const auto& [name, value] : codes) {
        const auto [at, fresh] = seen.emplace(value, name);
        EXPECT_TRUE(fresh) << name << " and " << at->second << " are both " << value;
    }
}

} // namespace
} // namespace vadrel
