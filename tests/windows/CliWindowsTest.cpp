// The command-line program as a Windows program: the demo device of the
// simulator DLL listed and downloaded into a folder with a non-ASCII name,
// the recording time as the file's time, and a target file that another
// program holds open refused with a clear reason and nothing lost.
#include "support/CliRun.h"

#include <gtest/gtest.h>

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

namespace vadrel {
namespace {

struct Listed {
    uint64_t size;
    std::string time; // local "YYYY-mm-dd HH:MM:SS"
};

std::map<std::string, Listed> ParseList(const std::string& text) {
    std::map<std::string, Listed> files;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        const size_t tab2 = line.find('\t', tab + 1);
        if (tab == std::string::npos || tab2 == std::string::npos)
            continue;
        files[line.substr(0, tab)] = {std::stoull(line.substr(tab + 1, tab2 - tab - 1)),
                                      line.substr(tab2 + 1)};
    }
    return files;
}

class WindowsCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder = wxFileName::GetTempDir() + "\\vadrel-cli-" + std::to_string(random()) +
                 "\\Bilder-\u00fc";
        ASSERT_TRUE(wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL));
    }
    void TearDown() override {
        wxFileName::Rmdir(wxFileName(folder).GetPath(), wxPATH_RMDIR_RECURSIVE);
    }

    std::string Folder() const { return std::string(folder.utf8_str()); }
    wxString Path(const std::string& name) const {
        return folder + "\\" + wxString::FromUTF8(name.c_str());
    }
    bool TemporaryLeft() const { return !wxFindFirstFile(folder + "\\.*.part-*").empty(); }

    wxString folder;
};

TEST_F(WindowsCli, DownloadsEveryDemoFileIntoAUnicodeFolderWithItsRecordingTime) {
    const CliResult list = Cli({"list"});
    ASSERT_EQ(list.status, kCliOk) << list.err;
    const auto files = ParseList(list.out);
    ASSERT_FALSE(files.empty()) << list.out;

    const CliResult download =
        Cli({"--quiet", "download", "-o", Folder(), "--overwrite", "always"});
    ASSERT_EQ(download.status, kCliOk) << download.err;
    for (const auto& [name, listed] : files) {
        const wxFileName file(Path(name));
        ASSERT_TRUE(file.FileExists()) << name;
        // Clips are repaired on the way and change their size; pictures keep it.
        if (file.GetExt().Lower() == "jpg") {
            EXPECT_EQ(static_cast<uint64_t>(file.GetSize().GetValue()), listed.size) << name;
        }
        EXPECT_EQ(file.GetModificationTime().Format("%Y-%m-%d %H:%M:%S"), listed.time) << name;
    }
    EXPECT_FALSE(TemporaryLeft());
}

TEST_F(WindowsCli, ATargetHeldOpenByAnotherProgramStaysAndTheReasonIsGiven) {
    const auto files = ParseList(Cli({"list"}).out);
    ASSERT_FALSE(files.empty());
    const std::string name = files.begin()->first;
    {
        std::ofstream older(Path(name).wc_str(), std::ios::binary);
        older << "older";
    }
    // Another program has the file open and shares nothing.
    HANDLE held = CreateFileW(Path(name).wc_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const CliResult download =
        Cli({"--quiet", "download", "-o", Folder(), "--overwrite", "always", name});
    CloseHandle(held);
    EXPECT_EQ(download.status, kCliFailed);
    EXPECT_NE(download.err.find("in use by another program"), std::string::npos) << download.err;
    std::ifstream older(Path(name).wc_str(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), std::istreambuf_iterator<char>()),
              "older");
    EXPECT_FALSE(TemporaryLeft());
}

} // namespace
} // namespace vadrel
