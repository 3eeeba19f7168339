"""The settings dialog opened, read through the accessibility bus and closed
leaves no complaint of the toolkit in the program's error output: opened and
cancelled as it comes, then again with the hidden expert page shown, every
component switched off and on (pages leave and come back) and every page
read, then closed with OK. Fails quoting each CRITICAL line.

  settings_close.py PROGRAM SIM_DIR [LOG]
"""

import os
import re
import sys
import tempfile
import time

import pyatspi

from atspi_support import Program, find, showing, wait_for, walk
from settings_names import press

COMPLAINT = re.compile(r"\b(\w+(-\w+)*)-(CRITICAL|WARNING)\b")


def open_dialog(program, frame):
    # Without a window manager the keyboard focus stays where it was put:
    # in the window, so that its accelerator opens the dialog.
    button = find(frame, pyatspi.ROLE_PUSH_BUTTON, pred=showing)
    button.queryComponent().grabFocus()
    wait_for("the keyboard focus in the window",
             lambda: button.getState().contains(pyatspi.STATE_FOCUSED))
    press("Control", "c")
    dialog = program.window(None, "Preferences", 30, exclude=frame)
    wait_for("the page tabs", lambda: find(dialog, pyatspi.ROLE_PAGE_TAB_LIST))
    first = wait_for("the General page", lambda: find(dialog, pyatspi.ROLE_CHECK_BOX, pred=showing))
    first.queryComponent().grabFocus()
    wait_for("the focus in the dialog", lambda: first.getState().contains(pyatspi.STATE_FOCUSED))
    return dialog


def read_every_page(tabs):
    for index in range(tabs.childCount):
        tab = tabs.getChildAtIndex(index)
        tabs.querySelection().selectChild(index)
        wait_for("page %d selected" % index, lambda: tab.getState().contains(pyatspi.STATE_SELECTED))
        for node in walk(tab):
            node.name, node.getState()


def wait_closed(program, frame):
    wait_for("the dialog closed", lambda: program.app.childCount == 1 or all(
        program.app.getChildAtIndex(i) == frame for i in range(program.app.childCount)))
    time.sleep(1)  # what the toolkit says as the dialog goes


def main():
    program_path, sim_dir = sys.argv[1:3]
    # The program's error output, kept where asked (a third argument).
    log = open(sys.argv[3], "w+") if len(sys.argv) > 3 else tempfile.TemporaryFile(mode="w+")
    program = Program(program_path, sim_dir, stderr=log)
    # What a start that did not take (the display not ready yet) said is
    # not the dialog's.
    started = os.fstat(log.fileno()).st_size
    try:
        frame = program.window(pyatspi.ROLE_FRAME, "")
        # Connected when both are offered: while the connect runs, "Settings..."
        # is not, and its accelerator does nothing.
        for item in ("Disconnect from device", "Settings..."):
            wait_for("%r offered" % item,
                     lambda: find(frame, pyatspi.ROLE_MENU_ITEM, pred=lambda n: n.name == item
                                  and n.getState().contains(pyatspi.STATE_ENABLED)))

        # As it comes, read, cancelled.
        dialog = open_dialog(program, frame)
        read_every_page(find(dialog, pyatspi.ROLE_PAGE_TAB_LIST))
        press("Escape")
        wait_closed(program, frame)

        # With the expert page; every component off and on again.
        dialog = open_dialog(program, frame)
        tabs = find(dialog, pyatspi.ROLE_PAGE_TAB_LIST)
        press("Control", "Shift", "r")
        press("Control", "Shift", "p")
        wait_for("the expert page", lambda: tabs.getChildAtIndex(tabs.childCount - 1).getState()
                 .contains(pyatspi.STATE_SELECTED) and tabs.childCount >= 2)
        expert = tabs.getChildAtIndex(tabs.childCount - 1)
        boxes = wait_for("the expert page's boxes", lambda: [
            b for b in walk(expert) if b.getRole() == pyatspi.ROLE_CHECK_BOX and showing(b)])
        for wanted in (False, True):
            for box in boxes:
                if box.getState().contains(pyatspi.STATE_CHECKED) != wanted:
                    box.queryAction().doAction(0)
                    time.sleep(0.1)
        wait_for("all four pages", lambda: tabs.childCount == 4, 30)
        read_every_page(tabs)
        ok = find(dialog, pyatspi.ROLE_PUSH_BUTTON, name="OK")
        ok.queryAction().doAction(0)
        wait_closed(program, frame)
    finally:
        program.close()
    log.seek(started)
    complaints = [line.rstrip() for line in log if COMPLAINT.search(line)]
    for line in complaints:
        print("FAIL", line)
    print("%d complaints of the toolkit" % len(complaints))
    return 1 if complaints else 0


if __name__ == "__main__":
    sys.exit(main())
