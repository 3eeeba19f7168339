// main() for tests that need the toolkit's GUI: starts a wxApp without
// entering its main loop, then runs the tests on the GUI thread.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
#define VADREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VADREL_THREAD_SANITIZER 1
#endif
#endif
#ifndef VADREL_THREAD_SANITIZER
#define VADREL_THREAD_SANITIZER 0
#endif

namespace {

// A toolkit assertion fails the test instead of opening a box that would
// wait for a click forever.
void AssertFails(const wxString& file, int line, const wxString& func, const wxString& cond,
                 const wxString& msg) {
    ADD_FAILURE() << "toolkit assertion " << cond.ToStdString() << " in " << func.ToStdString()
                  << " (" << file.ToStdString() << ":" << line << "): " << msg.ToStdString();
}

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Keep the tests' own settings store out of the user's configuration.
    char pattern[] = "/tmp/vadrel-gui-test-XXXXXX";
    if (const char* dir = mkdtemp(pattern))
        setenv("XDG_CONFIG_HOME", dir, 1);
#if VADREL_THREAD_SANITIZER
    // On a desktop with the accessibility bus the toolkit loads its bridge,
    // which races between its own threads inside the desktop libraries.
    // ThreadSanitizer is here for our threads: the bridge stays out.
    setenv("NO_AT_BRIDGE", "1", 1);
#endif
    wxApp::SetInstance(new TestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv))
        return 2;
    wxTheApp->CallOnInit();
    wxSetAssertHandler(&AssertFails);
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
