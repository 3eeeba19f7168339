// main() for tests of the layers below the windows: initialises the
// toolkit's base library (no display), then runs the tests.
#include <gtest/gtest.h>

#include <wx/init.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Keep the tests' own settings store out of the user's configuration.
    char pattern[] = "/tmp/vadrel-test-XXXXXX";
    if (const char* dir = mkdtemp(pattern))
        setenv("XDG_CONFIG_HOME", dir, 1);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
