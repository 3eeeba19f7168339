// main() for tests of the layers below the windows: initialises the
// toolkit's base library (no display), then runs the tests.
#include <gtest/gtest.h>

#include <wx/init.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
    // Keep the tests' own settings store out of the user's configuration.
    // (On Windows the store is the registry: the Windows tests run in a
    // wine prefix of their own.)
    char pattern[] = "/tmp/vadrel-test-XXXXXX";
    if (const char* dir = mkdtemp(pattern))
        setenv("XDG_CONFIG_HOME", dir, 1);
#endif
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
