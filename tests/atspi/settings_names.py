"""The settings dialog as a screen reader sees it: opened through the
accessibility bus alone against the simulated device (its accelerator, the
expert key sequence, the expert page's check boxes to show every row), every
page is selected and every control on it must have a name (its label's
text). The General page's mnemonics must reach their controls. Fails naming
each unnamed control.

  settings_names.py PROGRAM SIM_DIR [--language NAME] [--screenshots DIR] [--dump]
"""

import argparse
import os
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi

from atspi_support import CONTROL_ROLES, Program, describe, find, showing, wait_for, walk


# Key codes of the display server's default (evdev) keyboard map.
KEYCODES = {"Control": 37, "Shift": 50, "Alt": 64, "Escape": 9, "Tab": 23,
            "Right": 114, "Down": 116,
            "c": 54, "p": 33, "r": 27, "w": 25, "l": 46, "s": 39}


def press(*keys):
    """A key combination typed through the accessibility bus: the modifiers
    held, the last key pressed and released, e.g. press("Control", "c")."""
    held = [KEYCODES[k] for k in keys[:-1]]
    for code in held:
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(KEYCODES[keys[-1]], None, pyatspi.KEY_PRESSRELEASE)
    for code in reversed(held):
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_RELEASE)
    time.sleep(0.3)


# The General page's mnemonics and the control each must reach. A check
# box's own mnemonic toggles it; a label's mnemonic hands the focus to the
# control it labels (a combo box's focus sits in a part that is not
# exposed, so there the label's relation to its control is checked, which is
# what the mnemonic follows).
GENERAL_MNEMONICS = [("c", "Connect to first device on start up"),
                     ("w", "Warn before overwriting files"),
                     ("s", "Sort into folders"),
                     ("l", "Language (needs restart program)")]


def focused(root):
    return find(root, pred=lambda n: n.getState().contains(pyatspi.STATE_FOCUSED))


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i) for i in range(relation.getNTargets())]
    return []


def check_mnemonics(dialog, mnemonics):
    failures = []
    for key, name in mnemonics:
        control = find(dialog, name=name, pred=showing)
        if control is None:
            failures.append("no control %r" % name)
            continue
        if control.getRole() == pyatspi.ROLE_CHECK_BOX:
            was = control.getState().contains(pyatspi.STATE_CHECKED)
            press("Alt", key)
            try:
                wait_for("Alt+%s to toggle %r" % (key.upper(), name),
                         lambda: control.getState().contains(pyatspi.STATE_CHECKED) != was, 5)
                press("Alt", key)  # and back
            except AssertionError:
                node = focused(dialog)
                failures.append("Alt+%s reaches %s instead of %r" % (
                    key.upper(), describe(node) if node else "nothing", name))
            continue
        labels = labelled_by(control)
        if not any(l.getRole() == pyatspi.ROLE_LABEL for l in labels):
            failures.append("%s has no label whose mnemonic leads to it" % describe(control))
    return failures


def check_drop_down_focus(dialog, mnemonics):
    """A drop-down list says it takes the keyboard focus, and holds it after
    its label's mnemonic gave it the focus, so that a screen reader reads it."""
    failures = []
    for key, name in mnemonics:
        control = find(dialog, name=name, pred=showing)
        if control is None or control.getRole() != pyatspi.ROLE_COMBO_BOX:
            continue
        if not control.getState().contains(pyatspi.STATE_FOCUSABLE):
            failures.append("%s is not focusable" % describe(control))
        press("Alt", key)
        try:
            wait_for("Alt+%s to focus %r" % (key.upper(), name),
                     lambda: control.getState().contains(pyatspi.STATE_FOCUSED), 5)
        except AssertionError:
            failures.append("%s is not focused after Alt+%s" % (describe(control), key.upper()))
    return failures


def picker_position(picker):
    numbers = re.findall(r"\d+", picker.description)
    return (int(numbers[0]), int(numbers[1])) if len(numbers) >= 2 else None


def picker_value(picker):
    """The picker's value: its number, range and text, or None without one."""
    try:
        value = picker.queryValue()
    except NotImplementedError:
        return None
    return (value.currentValue, value.minimumValue, value.maximumValue,
            Atspi.Value.get_text(picker))


def check_picker_value(picker, before, after):
    """The value follows the position: its text holds both coordinates, its
    number grows as the block moves right and down, inside its range."""
    if before is None or after is None:
        return ["the position picker tells no value"]
    failures = []
    position = picker_position(picker)
    for value in (before, after):
        number, low, high, text = value
        if not low <= number <= high or high <= low:
            failures.append("the picker's value %r is outside its range [%r, %r]" % (number, low, high))
    numbers = tuple(int(n) for n in re.findall(r"\d+", after[3])[:2])
    if numbers != position:
        failures.append("the picker's value text %r does not say its position %s" % (after[3], position))
    if after[0] <= before[0]:
        failures.append("the picker's value did not grow moving right and down: %r -> %r" % (
            before[0], after[0]))
    return failures


def check_picker_keys(page):
    """The overlay position picker moves by the arrow keys (Shift: five
    units) and says its position in its description."""
    # The overlay's own check box, which enables the picker, is the page's last.
    boxes = [n for n in walk(page) if n.getRole() == pyatspi.ROLE_CHECK_BOX and showing(n)]
    overlay = boxes[-1] if boxes else None
    picker = find(page, pred=lambda n: n.getRole() in (pyatspi.ROLE_PANEL, pyatspi.ROLE_FILLER)
                  and showing(n) and n.getState().contains(pyatspi.STATE_FOCUSABLE) and n.childCount == 0)
    if picker is None:
        return ["the position picker takes no keyboard focus"]
    if not picker.getState().contains(pyatspi.STATE_ENABLED) and overlay is not None:
        overlay.queryAction().doAction(0)
        wait_for("the picker enabled", lambda: picker.getState().contains(pyatspi.STATE_ENABLED), 5)
    picker.queryComponent().grabFocus()
    wait_for("the focus on the picker", lambda: picker.getState().contains(pyatspi.STATE_FOCUSED), 5)
    start = picker_position(picker)
    start_value = picker_value(picker)
    if start is None:
        return ["the position picker does not say its position: %r" % picker.description]
    # Away from the right and bottom edges first, so both steps can be seen.
    x0 = start[0]
    press("Right")
    press("Shift", "Right")
    press("Down")
    try:
        wait_for("the picker to move", lambda: picker_position(picker) != start, 5)
    except AssertionError:
        return ["the arrow keys do not move the position picker (%r)" % picker.description]
    end = picker_position(picker)
    print("picker: %s -> %s, value %s -> %s" % (start, end, start_value, picker_value(picker)))
    failures = check_picker_value(picker, start_value, picker_value(picker))
    # 1 + 5 units right, 1 down, where the field leaves room (45 x 30 units,
    # the widest block 23 x 2 units).
    want_x = x0 + 6 if x0 + 6 + 23 <= 45 else None
    want_y = start[1] + 1 if start[1] + 1 + 2 <= 30 else None
    if (want_x is not None and end[0] != want_x) or (want_y is not None and end[1] != want_y) \
            or end[0] <= x0:
        failures.append("Right, Shift+Right and Down moved the picker from %s to %s" % (start, end))
    return failures


def check_radio_order(page):
    """Each group of radio buttons is read in the order the buttons stand on
    screen: top to bottom, left to right."""
    failures = []
    groups = {}
    for node in walk(page):
        if node.getRole() == pyatspi.ROLE_RADIO_BUTTON and showing(node):
            groups.setdefault(node.parent, []).append(node)
    for buttons in groups.values():
        def place(node):
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return (extents.y, extents.x)
        read = [b.name for b in buttons]
        seen = [b.name for b in sorted(buttons, key=place)]
        print("radio buttons %s" % read)
        if read != seen:
            failures.append("radio buttons read as %s, shown as %s" % (read, seen))
    return failures


def page_controls(page):
    controls = []
    for node in walk(page):
        if node.getRole() in CONTROL_ROLES and showing(node):
            controls.append(node)
        elif node.getRole() in (pyatspi.ROLE_PANEL, pyatspi.ROLE_FILLER) and showing(node) \
                and node.getState().contains(pyatspi.STATE_FOCUSABLE) and node.childCount == 0:
            controls.append(node)  # a control drawn by the program itself
    return controls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("sim_dir")
    parser.add_argument("--language")
    parser.add_argument("--screenshots")
    parser.add_argument("--dump", action="store_true")
    args = parser.parse_args()

    program = Program(args.program, args.sim_dir, args.language)
    failures = []
    try:
        frame = program.window(pyatspi.ROLE_FRAME, "")
        # Connected when "Settings..." is offered again (in the two
        # languages the program ships): while the connect runs, it is not,
        # and its accelerator does nothing.
        wait_for("the connection to the simulated device",
                 lambda: find(frame, pyatspi.ROLE_MENU_ITEM,
                              pred=lambda n: n.name in ("Settings...", "Einstellungen...")
                              and n.getState().contains(pyatspi.STATE_ENABLED)
                              and find(frame, pyatspi.ROLE_MENU_ITEM,
                                       pred=lambda d: d.name in ("Disconnect from device",
                                                                 "Vom Gerät trennen")
                                       and d.getState().contains(pyatspi.STATE_ENABLED))))
        # A modal dialog opened by an action call would hold that call until
        # it closes: the dialog is opened by its accelerator instead.
        button = find(frame, pyatspi.ROLE_PUSH_BUTTON, pred=showing)
        button.queryComponent().grabFocus()
        wait_for("the keyboard focus in the window",
                 lambda: button.getState().contains(pyatspi.STATE_FOCUSED))
        press("Control", "c")
        dialog = program.window(None, "Preferences" if not args.language else "", 30, exclude=frame)
        tabs = wait_for("the page tabs", lambda: find(dialog, pyatspi.ROLE_PAGE_TAB_LIST))
        # Without a window manager a new window is not given the keyboard
        # focus; the first control takes it, as a user's click would give it.
        first = wait_for("the General page", lambda: find(dialog, pyatspi.ROLE_CHECK_BOX, pred=showing))
        first.queryComponent().grabFocus()
        wait_for("the focus in the dialog", lambda: first.getState().contains(pyatspi.STATE_FOCUSED))
        if not args.language:
            failures += check_mnemonics(dialog, GENERAL_MNEMONICS)
            failures += check_drop_down_focus(dialog, GENERAL_MNEMONICS)
        # The hidden expert page, by its key sequence; on it every component
        # is switched on so that the device and image pages show every row.
        press("Control", "Shift", "r")
        press("Control", "Shift", "p")
        wait_for("the expert page", lambda: tabs.childCount >= 2 and tabs.getChildAtIndex(tabs.childCount - 1).getState().contains(pyatspi.STATE_SELECTED) and tabs.childCount)
        expert = tabs.getChildAtIndex(tabs.childCount - 1)
        # The page's check boxes reach the bus a while after the page: they
        # are looked for until the other pages are there. Each box is
        # switched once (its state on the bus may lag behind the click).
        switched = set()

        def switch_on_every_component():
            for box in walk(expert):
                if box.getRole() != pyatspi.ROLE_CHECK_BOX or not showing(box):
                    continue
                key = (box.name, box.getIndexInParent())
                if key in switched:
                    continue
                if not box.getState().contains(pyatspi.STATE_CHECKED):
                    box.queryAction().doAction(0)
                switched.add(key)
            return tabs.childCount == 4

        wait_for("all four pages", switch_on_every_component, 60)
        for index in range(tabs.childCount):
            tab = tabs.getChildAtIndex(index)
            tabs.querySelection().selectChild(index)
            wait_for("page %d selected" % index, lambda: tab.getState().contains(pyatspi.STATE_SELECTED))
            time.sleep(0.3)
            controls = page_controls(tab)
            if index == 1:
                failures += check_picker_keys(tab)
            failures += check_radio_order(tab)
            print("page %r: %d controls" % (tab.name, len(controls)))
            if not controls:
                failures.append("page %r shows no controls" % tab.name)
            for control in controls:
                if args.dump:
                    rel = [(r.getRelationType(), [r.getTarget(i).name for i in range(r.getNTargets())])
                           for r in control.getRelationSet()]
                    print("   ", describe(control), repr(control.description), rel)
                if not control.name.strip():
                    failures.append("page %r: unnamed %s" % (tab.name, control.getRoleName()))
                if control.getRole() == pyatspi.ROLE_COMBO_BOX and \
                        not control.getState().contains(pyatspi.STATE_FOCUSABLE):
                    failures.append("page %r: %s is not focusable" % (tab.name, describe(control)))
            if args.screenshots:
                subprocess.run(["import", "-window", "root",
                                os.path.join(args.screenshots, "settings-%d.png" % index)])
        press("Escape")
    finally:
        program.close()
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
