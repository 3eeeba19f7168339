// Names from a device as every front end shows them.
#include "device/DisplayName.h"

#include <gtest/gtest.h>

namespace vadrel {
namespace {

TEST(DisplayName, ControlCharactersAreWrittenOut) {
    struct Case {
        wxString name;
        wxString shown;
    };
    const Case cases[] = {
        {"PIC00001.JPG", "PIC00001.JPG"},
        {"two\nlines.jpg", "two\\nlines.jpg"},
        {"tab\there\r", "tab\\there\\r"},
        {"\x1B[2Jclear.jpg", "\\x1B[2Jclear.jpg"},
        {wxString("nul\0x", 5), "nul\\x00x"},
        {"del\x7F", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {wxString::FromUTF8("c1\xC2\x9B"
                            "x"),
         "c1\\u009Bx"},
        {wxString::FromUTF8("caf\xC3\xA9 \xF0\x9F\x93\xB7"),
         wxString::FromUTF8("caf\xC3\xA9 \xF0\x9F\x93\xB7")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayName(c.name), c.shown) << c.shown;
}

} // namespace
} // namespace vadrel
