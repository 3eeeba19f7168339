/*
 * Drives the overlay position picker with synthetic mouse and key events and checks where its
 * block ends up. The picker counts in grid units but draws and drags in pixels, two per unit, so
 * expectations appear in both. Each test gets a fresh frame and picker from SetUp, and the helpers
 * send events straight to the picker without showing a window. Mouse and key moves keep the block
 * inside the field, while positions set by code are taken as given, and several tests turn on that
 * difference.
 */
#include "settings/DTPosPicker.h"

#include "settings/Accessible.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/frame.h>

#include <memory>

namespace vadrel {
namespace {

using vadrel::testing::Send;

// The frame owns the picker, so `picker` is a plain pointer that is valid only between SetUp and
// TearDown.
class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "picker");
        // 45 x 30 units (90 x 60 pixels), block of 10 x 2 units at (5, 5).
        picker = new DTPosPicker(frame, 45, 30, 5, 5, 10, 2);
    }
    // Deleting the frame destroys the picker with it at once. Destroy() would only queue a
    // top-level window for deletion in idle time, which these tests do not run.
    void TearDown() override { delete frame; }

    // The button state is set separately from the event type, because a motion event carries it
    // too and the picker moves the block only while it is down.
    void Mouse(wxEventType type, int x, int y, bool leftDown) {
        wxMouseEvent event(type);
        event.m_x = x;
        event.m_y = y;
        event.m_leftDown = leftDown;
        Send(picker, event);
    }
    // One press, one jump and one release. The press has to land inside the block or nothing
    // moves; the release reports the button as up, as a real one does.
    void Drag(int fromX, int fromY, int toX, int toY) {
        Mouse(wxEVT_LEFT_DOWN, fromX, fromY, true);
        Mouse(wxEVT_MOTION, toX, toY, true);
        Mouse(wxEVT_LEFT_UP, toX, toY, false);
    }

    // A key as the toolkit delivers it; true when the picker used it.
    bool Key(int code, bool shift = false) {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = code;
        event.m_shiftDown = shift;
        Send(picker, event);
        return !event.GetSkipped();
    }

    // Constructed before SetUp and destroyed after TearDown, so toolkit assertions during creation
    // and destruction of the frame are caught as well.
    vadrel::testing::ToolkitAssertsFail asserts;
    wxFrame* frame = nullptr;
    DTPosPicker* picker = nullptr;
};

TEST_F(PickerTest, HasTheFixedSizeOfTwoPixelsPerUnit) {
    EXPECT_EQ(picker->GetClientSize(), wxSize(90, 60));
    EXPECT_EQ(picker->GetMinSize(), wxSize(90, 60));
    EXPECT_EQ(picker->GetMaxSize(), wxSize(90, 60));
    EXPECT_EQ(picker->GetBlockPixelPosition(), wxPoint(10, 10));
    EXPECT_EQ(picker->GetBlockPixelSize(), wxSize(20, 4));
    EXPECT_EQ(picker->GetBackgroundColour(), wxColour(128, 128, 128));
    // No colour has been set yet, so the block's colour is the invalid one.
    EXPECT_FALSE(picker->GetBlockColour().IsOk());
}

TEST_F(PickerTest, APressOnTheEdgeOfTheBlockDoesNotStartADrag) {
    // Block spans pixels 10..30 across and 10..14 down; the edges are outside.
    const wxPoint presses[] = {{10, 12}, {12, 10}, {30, 12}, {12, 14}, {5, 5}};
    for (const wxPoint& press : presses) {
        Mouse(wxEVT_LEFT_DOWN, press.x, press.y, true);
        EXPECT_FALSE(picker->IsDragging()) << press.x << "," << press.y;
        // The button is down in this motion, so only the refused press keeps the block at (10,
        // 10).
        Mouse(wxEVT_MOTION, press.x + 20, press.y + 20, true);
        EXPECT_EQ(picker->GetBlockPixelPosition(), wxPoint(10, 10));
        Mouse(wxEVT_LEFT_UP, press.x + 20, press.y + 20, false);
    }
    // One pixel inside both edges is the first place where a press takes hold.
    Mouse(wxEVT_LEFT_DOWN, 11, 11, true);
    EXPECT_TRUE(picker->IsDragging());
}

TEST_F(PickerTest, DraggingMovesTheBlockByTheMouseDistance) {
    // The mouse moves by (7, 21), so the block goes from (10, 10) to (17, 31), and the grip point
    // inside the block does not matter. In units that is 17 / 2 = 8 and 31 / 2 = 15.
    Drag(15, 12, 22, 33);
    EXPECT_EQ(picker->GetBlockPixelPosition(), wxPoint(17, 31));
    EXPECT_FALSE(picker->IsDragging());
    EXPECT_EQ(picker->GetBlockPosition(), wxPoint(8, 15)) << "odd pixels round down to units";
    // A second drag starts from where the first one left the block.
    Drag(20, 33, 21, 34);
    EXPECT_EQ(picker->GetBlockPixelPosition(), wxPoint(18, 32));
}

TEST_F(PickerTest, MotionWithoutTheLeftButtonMovesNothing) {
    // The press starts a drag, so it is the button state in the next event that stops the move.
    // This covers a release that the picker did not receive.
    Mouse(wxEVT_LEFT_DOWN, 15, 12, true);
    Mouse(wxEVT_MOTION, 40, 40, false);
    EXPECT_EQ(picker->GetBlockPixelPosition(), wxPoint(10, 10));
}

TEST_F(PickerTest, DraggingPastAnEdgePinsTheBlockInside) {
    Drag(15, 12, -100, -100);
    EXPECT_EQ(picker->GetBlockPixelPosition(), wxPoint(0, 0));
    // The block now spans 0 to 20 by 0 to 4, so (5, 2) grips it. The far limit is the field less
    // the block: 70 and 56.
    Drag(5, 2, 500, 500);
    EXPECT_EQ(picker->GetBlockPixelPosition(), wxPoint(90 - 20, 60 - 4));
}

TEST_F(PickerTest, GrowingTheBlockAtTheRightEdgeMovesItLeft) {
    // Unit 35 is pixel 70, and 70 + 46 passes the right edge at 90, so the block is moved back to
    // 44. Vertically 56 + 4 = 60 just fits and stays.
    picker->SetBlockPosition(35, 28);
    picker->SetBlockSize(23, 2);
    EXPECT_EQ(picker->GetBlockPixelSize(), wxSize(46, 4));
    EXPECT_EQ(picker->GetBlockPixelPosition(), wxPoint(90 - 46, 56));
    // A block wider than the panel ends up at a negative position.
    picker->SetBlockSize(50, 2);
    // 50 units are 100 pixels and 90 - 100 = -10: the right edges stay aligned, and the result is
    // not raised to 0.
    EXPECT_EQ(picker->GetBlockPixelPosition().x, -10);
}

TEST_F(PickerTest, PositionIsSetAndReadInUnitsWithoutClamping) {
    picker->SetBlockPosition(10, 5);
    EXPECT_EQ(picker->GetBlockPosition(), wxPoint(10, 5));
    // At (45, 30) the whole block lies outside the field. The setter keeps it, so that a stored
    // position can be shown and saved again unchanged.
    picker->SetBlockPosition(45, 30);
    EXPECT_EQ(picker->GetBlockPosition(), wxPoint(45, 30));
}

TEST_F(PickerTest, TakesTheColourItIsGiven) {
    picker->SetBlockColour(wxColour(1, 2, 3));
    EXPECT_EQ(picker->GetBlockColour(), wxColour(1, 2, 3));
    picker->SetBlockColour(picker->GetBlockColour());
    EXPECT_EQ(picker->GetBlockColour(), wxColour(1, 2, 3));
}

TEST_F(PickerTest, ArrowKeysMoveTheBlockByOneUnitAndShiftByALargeStep) {
    // The steps build on each other: each starts where the one before it ended. The large step is
    // 5 units, and a key pressed against an edge still counts as used although the block stays
    // put.
    struct Step {
        int key;
        bool shift;
        wxPoint expected; // grid units, after this key
    };
    // From (5, 5), a block of 10 x 2 units in a field of 45 x 30.
    const Step steps[] = {
        {WXK_RIGHT, false, {6, 5}},
        {WXK_DOWN, false, {6, 6}},
        {WXK_LEFT, false, {5, 6}},
        {WXK_UP, false, {5, 5}},
        {WXK_RIGHT, true, {10, 5}},
        {WXK_DOWN, true, {10, 10}},
        {WXK_LEFT, true, {5, 10}},
        {WXK_UP, true, {5, 5}},
        {WXK_LEFT, true, {0, 5}},
        {WXK_LEFT, false, {0, 5}}, // the left edge holds
        {WXK_UP, true, {0, 0}},
        {WXK_UP, false, {0, 0}}, // and the top one
        {WXK_NUMPAD_RIGHT, false, {1, 0}},
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(Key(step.key, step.shift)) << step.key;
        EXPECT_EQ(picker->GetBlockPosition(), step.expected)
            << step.key << (step.shift ? "+shift" : "");
    }
    // The right and bottom edges: the block stays whole inside the field.
    picker->SetBlockPosition(33, 26);
    // The last whole positions are 35 and 28. A large step from (33, 26) would reach (38, 31), so
    // it is cut short instead of being refused.
    Key(WXK_RIGHT, true);
    Key(WXK_DOWN, true);
    EXPECT_EQ(picker->GetBlockPosition(), wxPoint(45 - 10, 30 - 2));
    Key(WXK_RIGHT);
    EXPECT_EQ(picker->GetBlockPosition(), wxPoint(45 - 10, 30 - 2));
}

TEST_F(PickerTest, TellsItsPositionToAssistiveTechnologies) {
    EXPECT_EQ(picker->PositionText(), "Position 5, 5 of 45 x 30");
    Key(WXK_RIGHT);
    EXPECT_EQ(picker->PositionText(), "Position 6, 5 of 45 x 30");
#ifdef __WXGTK__
    EXPECT_EQ(GetAccessibleDescription(picker), "Position 6, 5 of 45 x 30");
    // The block now starts at pixel (12, 10). Moving by (10, 10) puts it at (22, 20), which is
    // unit (11, 10), and the description must follow a drag as it follows a key.
    Drag(15, 12, 25, 22);
    EXPECT_EQ(GetAccessibleDescription(picker), "Position 11, 10 of 45 x 30");
#endif
}

TEST_F(PickerTest, TakesTheKeyboardFocusWhileEnabledAndLeavesOtherKeysToTheDialog) {
    EXPECT_TRUE(picker->AcceptsFocusFromKeyboard());
    picker->Disable();
    EXPECT_FALSE(picker->AcceptsFocusFromKeyboard());
    picker->Enable();
    // Unused keys must be skipped, or the dialog would not see Escape and Return while the picker
    // has the focus.
    EXPECT_FALSE(Key(WXK_ESCAPE));
    EXPECT_FALSE(Key(WXK_RETURN));
    EXPECT_FALSE(Key('S'));
    EXPECT_EQ(picker->GetBlockPosition(), wxPoint(5, 5));
}

#ifdef __WXGTK__
// The value a screen reader follows: the places numbered row by row (36
// across for a block of 10 in 45 units, 29 down), with both coordinates in
// its text.
TEST_F(PickerTest, TellsItsPositionAsAnAccessibleValue) {
    // The value is y * 36 + x, where 36 = 45 - 10 + 1 places fit across and 29 = 30 - 2 + 1 fit
    // down. The highest value is therefore 29 * 36 - 1 = 1043. A key code of 0 checks the starting
    // position without pressing anything.
    const struct {
        int keyCode;
        bool shift;
        double value;
        const char* text;
    } steps[] = {
        {0, false, 5 * 36 + 5, "Position 5, 5 of 45 x 30"},
        {WXK_RIGHT, false, 5 * 36 + 6, "Position 6, 5 of 45 x 30"},
        {WXK_DOWN, true, 10 * 36 + 6, "Position 6, 10 of 45 x 30"},
        {WXK_LEFT, true, 10 * 36 + 1, "Position 1, 10 of 45 x 30"},
    };
    for (const auto& step : steps) {
        if (step.keyCode != 0)
            Key(step.keyCode, step.shift);
        AccessibleValue value;
        ASSERT_TRUE(GetAccessibleValue(picker, value)) << step.text;
        EXPECT_EQ(value.value, step.value) << step.text;
        EXPECT_EQ(value.text, step.text);
        EXPECT_EQ(value.minimum, 0);
        EXPECT_EQ(value.maximum, 29 * 36 - 1);
        EXPECT_EQ(GetAccessibleDescription(picker), step.text);
    }
}
#endif

} // namespace
} // namespace vadrel
