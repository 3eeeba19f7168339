"""A message box as a screen reader meets it: an alert named by its caption
(the About box's "Vadrel"), not by its kind ("Information"), with its text
and its button readable. Closed with its button.

  message_box.py PROGRAM SIM_DIR
"""

import sys

import pyatspi

from atspi_support import Program, find, showing, wait_for, walk

F1 = 67  # its key code on the X server


def main():
    program_path, sim_dir = sys.argv[1:3]
    program = Program(program_path, sim_dir)
    failures = []
    try:
        frame = program.window(pyatspi.ROLE_FRAME, "")
        wait_for("the About item offered", lambda: find(
            frame, pyatspi.ROLE_MENU_ITEM,
            pred=lambda n: n.name.startswith("About") and n.getState().contains(pyatspi.STATE_ENABLED)))
        # Without a window manager the keyboard focus stays where it was
        # put: in the window, so that its accelerator (F1) opens the box.
        button = find(frame, pyatspi.ROLE_PUSH_BUTTON, pred=showing)
        button.queryComponent().grabFocus()
        wait_for("the keyboard focus in the window",
                 lambda: button.getState().contains(pyatspi.STATE_FOCUSED))
        pyatspi.Registry.generateKeyboardEvent(F1, None, pyatspi.KEY_PRESSRELEASE)
        box = program.window(None, "Vadrel", 30, exclude=frame)
        print("the box: %s %r" % (box.getRoleName(), box.name))
        if box.getRole() != pyatspi.ROLE_ALERT:
            failures.append("role %s, not alert" % box.getRoleName())
        wait_for("the box named by its caption", lambda: box.name == "Vadrel", 10)
        texts = [n.name for n in walk(box) if n.getRole() == pyatspi.ROLE_LABEL and n.name]
        if not any("Firmware" in t or "Version" in t or "version" in t for t in texts):
            failures.append("no text of the box is readable: %r" % texts)
        ok = find(box, pyatspi.ROLE_PUSH_BUTTON, pred=showing)
        if ok is None:
            failures.append("no button")
        else:
            ok.queryAction().doAction(0)
            wait_for("the box closed", lambda: all(
                program.app.getChildAtIndex(i) == frame for i in range(program.app.childCount)))
    finally:
        program.close()
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
