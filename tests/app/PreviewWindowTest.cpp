// The picture preview: which names it shows, and its window closing on a
// key press and deleting its downloaded copy.
#include "app/JpegPreviw.h"

#include "support/FrameProbe.h"

#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/image.h>

#include <cstdlib>
#include <string>

namespace vadrel {
namespace {

// Only the ending after the last dot decides, and it must match whole: a bare "jpg" has no dot,
// and one letter less or more is refused.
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

TEST(PreviewRules, APictureLargerThanTheRoomIsFittedKeepingItsProportions) {
    // The smaller of the two scales wins: for 4000x3000 in 1280x1000 that is 1280/4000 = 0.32
    // against 1000/3000 = 0.33, so the height becomes 3000 * 0.32 = 960. For 10000x1 the height
    // would come to 0.128 and is raised to 1.
    const struct {
        wxSize picture, room, shown;
    } cases[] = {
        {{64, 48}, {1280, 1000}, {64, 48}},         // fits: its own size, never enlarged
        {{1280, 1000}, {1280, 1000}, {1280, 1000}}, // exactly
        {{4000, 3000}, {1280, 1000}, {1280, 960}},  // the width decides
        {{3000, 4000}, {1280, 1000}, {750, 1000}},  // the height decides
        {{10000, 1}, {1280, 1000}, {1280, 1}},      // never below one pixel
        {{64, 48}, {0, 0}, {64, 48}},               // no room known: as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitWithin(c.picture, c.room), c.shown)
            << c.picture.x << "x" << c.picture.y << " in " << c.room.x << "x" << c.room.y;
}

// Gives each test a temporary directory of its own, removed afterwards. The picture's file name is
// kept in path, so a test can still look for the file once the window is gone.
class PreviewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Image handlers are shared by the whole process, so a later test finds the one added
        // before. wxImage takes ownership of it.
        if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr)
            wxImage::AddHandler(new wxJPEGHandler);
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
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
    // Looks the address up in the toolkit's list before touching the object, because after a close
    // the pointer may dangle. A window still listed but already marked for deletion counts as
    // closed.
    static bool IsOpen(JpegPreviw* preview) {
        return wxTopLevelWindows.Find(preview) != nullptr && !preview->IsBeingDeleted();
    }
    // Hands the event straight to the window's handler, so no keyboard focus is needed. The yield
    // lets a close it caused take effect before the caller looks.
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

// A picture larger than the screen opens fitted to it; a file of the
// user's (an earlier download) is shown and stays when the window closes.
TEST_F(PreviewWindow, ALargePictureFitsTheScreenAndAUsersFileStays) {
    path = directory + "/large.jpg";
    const wxRect area = wxDisplay().GetClientArea();
    // Twice the width but three times the height, so the height decides the scale: on a 1200x900
    // area the picture is 2400x2700 and shrinks to a third at most.
    wxImage picture(area.GetWidth() * 2, area.GetHeight() * 3);
    picture.SetRGB(wxRect(picture.GetSize()), 30, 90, 200);
    ASSERT_TRUE(picture.SaveFile(path, wxBITMAP_TYPE_JPEG));
    auto* preview = new JpegPreviw(nullptr, wxID_ANY, "Preview of: large.jpg");
    preview->ShowImage(path, false);
    preview->Show();
    FrameProbe::Yield();
    ASSERT_TRUE(preview->HasPicture());
    EXPECT_LE(preview->GetSize().GetWidth(), area.GetWidth());
    EXPECT_LE(preview->GetSize().GetHeight(), area.GetHeight());
    // The whole window must fit the screen, but the proportions are those of the area inside its
    // borders. The tolerance of 0.01 absorbs rounding to whole pixels.
    const wxSize shown = preview->GetClientSize();
    EXPECT_LT(shown.GetWidth(), picture.GetWidth());
    EXPECT_NEAR(static_cast<double>(shown.GetWidth()) / shown.GetHeight(),
                static_cast<double>(picture.GetWidth()) / picture.GetHeight(), 0.01);
    preview->Close(true);
    FrameProbe::Yield();
    EXPECT_TRUE(wxFileName::FileExists(path)) << "the user's file went with the preview";
}

TEST_F(PreviewWindow, AModifierAloneLeavesItOpen) {
    JpegPreviw* preview = Open("picture.jpeg");
    for (const int key : {WXK_SHIFT, WXK_CONTROL, WXK_ALT, WXK_WINDOWS_LEFT}) {
        Press(preview, key);
        EXPECT_TRUE(IsOpen(preview)) << "key " << key;
    }
    // Checked before the close, so that the file's absence at the end is the work of closing, here
    // without any key.
    EXPECT_TRUE(wxFileName::FileExists(path));
    preview->Close(true);
    FrameProbe::Yield();
    EXPECT_FALSE(wxFileName::FileExists(path));
}

} // namespace
} // namespace vadrel
