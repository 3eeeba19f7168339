// Where the configuration file dialogs start and the name a save writes.
#include "app/ConfigFileDialogs.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vadrel {
namespace {

// The filter's extension is added only to a name that has none. A typed extension wins even over
// another filter: garden.cfg with filter 1 stays .cfg and does not become .bin. Only the last path
// component counts, so the dots in my.settings.d do not keep garden from getting .cfg.
TEST(ConfigFileDialogs, ATypedNameWithoutExtensionGetsTheFiltersOne) {
    const struct {
        const char* typed;
        int filter;
        const char* saved;
    } cases[] = {
        {"/home/u/garden", 0, "/home/u/garden.cfg"},
        {"/home/u/garden", 1, "/home/u/garden.bin"},
        {"/home/u/garden", 2, "/home/u/garden"}, // "All files": as typed
        {"/home/u/garden.cfg", 0, "/home/u/garden.cfg"},
        {"/home/u/garden.CFG", 0, "/home/u/garden.CFG"},
        {"/home/u/garden.txt", 0, "/home/u/garden.txt"},
        {"/home/u/garden.cfg", 1, "/home/u/garden.cfg"},
        {"/home/u/my.settings.d/garden", 0, "/home/u/my.settings.d/garden.cfg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithConfigExtension(c.typed, c.filter), c.saved) << c.typed << " " << c.filter;
}

// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder, so the lookups under test never
// read or depend on the real user's folders.
class UserFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/vadrel-home-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // Copied into a string before the setenv calls below, which may invalidate the pointer
            // getenv returned.
            saved.push_back({name, value != nullptr ? value : ""});
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        // Must exist before the test writes user-dirs.dirs, since an ofstream creates no folders.
        wxFileName::Mkdir(home + "/.config", 0700);
    }
    // The environment belongs to the whole process, so later tests in the same program would
    // otherwise see the deleted folder as home.
    void TearDown() override {
        for (const auto& s : saved)
            setenv(s.first.c_str(), s.second.c_str(), 1);
        std::string command = "rm -rf '" + home + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    std::string home;
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(UserFolders, TheDocumentsFolderWhenItExistsElseHome) {
    EXPECT_EQ(ConfigFileFolder(home + "/Documents", home), home);
    EXPECT_EQ(ConfigFileFolder("", home), home);
    // The desktop's user folders name the documents folder.
    std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    // Naming a folder is not enough: until it exists the answer is home. The same call gives
    // Papers once it is made, so the result must not be cached between calls.
    EXPECT_EQ(UserConfigFileFolder(), home) << "Papers does not exist yet";
    ASSERT_TRUE(wxFileName::Mkdir(home + "/Papers"));
    EXPECT_EQ(ConfigFileFolder(home + "/Papers", home), home + "/Papers");
    EXPECT_EQ(wxFileName(UserConfigFileFolder()).GetFullPath(),
              wxFileName(home + "/Papers").GetFullPath());
}

} // namespace
} // namespace vadrel
