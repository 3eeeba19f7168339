// The picture preview: which names it shows, and its window closing on a
// key press and deleting its downloaded copy.
#include "app/JpegPreviw.h"

#include "support/FrameProbe.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/image.h>

#include <cstdlib>
#include <string>

namespace vadrel {
namespace {

TEST(PreviewRules, PicturesAreKnownByTheirExtensionInAnyCase) {
    const struct {
        const char* name;
        bool picture;
    } cases[] = {
        {"0001_20060921_140509.jpg", true},
        {"DSC00001.JPG", true},
        {"holiday.Jpg", true},
        {"scan.jpeg", true},
        {"SCAN.JPEG", true},
        {"dir/x.jPeG", true},
        {"0004_20061102_091622.avi", false},
        {"notes.txt", false},
        {"jpg", false},
        {"picture.jpg.txt", false},
        {"picture.jp", false},
        {"picture.jpgx", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsJpegName(c.name), c.picture) << c.name;
}

class PreviewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr)
            wxImage::AddHandler(new wxJPEGHandler);
        char pattern[] = "/tmp/vadrel-preview-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + directory + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    // A shown preview of a fresh 64x48 picture called `name`.
    JpegPreviw* Open(const std::string& name) {
        path = directory + "/" + name;
        wxImage picture(64, 48);
        picture.SetRGB(wxRect(0, 0, 64, 48), 200, 40, 40);
        EXPECT_TRUE(picture.SaveFile(path, wxBITMAP_TYPE_JPEG));
        auto* preview = new JpegPreviw(nullptr, wxID_ANY, "Preview of: " + name);
        preview->ShowImage(path);
        preview->Show();
        FrameProbe::Yield();
        EXPECT_TRUE(preview->HasPicture());
        return preview;
    }
    static bool IsOpen(JpegPreviw* preview) {
        return wxTopLevelWindows.Find(preview) != nullptr && !preview->IsBeingDeleted();
    }
    static void Press(JpegPreviw* preview, int keyCode) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = keyCode;
        key.SetEventObject(preview);
        preview->GetEventHandler()->ProcessEvent(key);
        FrameProbe::Yield();
    }

    std::string directory;
    std::string path;
};

TEST_F(PreviewWindow, AnyKeyClosesItAndItsCopyGoes) {
    const int keys[] = {WXK_ESCAPE, WXK_SPACE, WXK_RETURN, 'Q', WXK_F5, WXK_LEFT, WXK_DELETE};
    for (const int key : keys) {
        JpegPreviw* preview = Open("DSC00001.JPG");
        ASSERT_TRUE(IsOpen(preview));
        Press(preview, key);
        EXPECT_FALSE(IsOpen(preview)) << "key " << key;
        EXPECT_FALSE(wxFileName::FileExists(path)) << "key " << key;
    }
}

TEST_F(PreviewWindow, AModifierAloneLeavesItOpen) {
    JpegPreviw* preview = Open("picture.jpeg");
    for (const int key : {WXK_SHIFT, WXK_CONTROL, WXK_ALT, WXK_WINDOWS_LEFT}) {
        Press(preview, key);
        EXPECT_TRUE(IsOpen(preview)) << "key " << key;
    }
    EXPECT_TRUE(wxFileName::FileExists(path));
    preview->Close(true);
    FrameProbe::Yield();
    EXPECT_FALSE(wxFileName::FileExists(path));
}

} // namespace
} // namespace vadrel
