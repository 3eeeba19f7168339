#!/usr/bin/python3
"""The main workflow as a screen reader user drives it: through AT-SPI alone.

Starts the program against the simulated device (with a settings store and a
download folder of its own), connects through the Device menu, reads the
file names and sizes and the column headers from the file list, selects two
rows, downloads them with the "Download selected files" button and reads
the status bar until the final status stands there. Fails when the list shows
no rows, cells or headers, or when the status bar cannot be read.

Run inside a session bus of its own under a display:
    dbus-run-session -- /usr/bin/python3 workflow_test.py \
        --program build/bin/vadrel --sim-dir build/sim
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

SIZE_TEXT = re.compile(r"^(\d+ B|\d+\.\d (kB|MB|GB))$")


class Failure(Exception):
    pass


def wait_for(what, probe, seconds=30.0):
    """Calls probe() until it returns something true; fails after `seconds`."""
    end = time.monotonic() + seconds
    last_error = None
    while time.monotonic() < end:
        try:
            found = probe()
            if found:
                return found
        except Exception as error:  # the tree changes under our feet
            last_error = error
        time.sleep(0.1)
    raise Failure("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))


def walk(node, depth=0):
    """Every accessible object below `node`, depth first."""
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find(root, role, name=None):
    for node in walk(root):
        try:
            if node.getRole() == role and (name is None or node.name == name):
                return node
        except Exception:
            continue
    return None


def text_of(node):
    """What a screen reader reads of a label: its name, or its text."""
    if node.name:
        return node.name
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


def act(node, action_names=("click", "activate", "press")):
    """Runs the control's default action, as a screen reader's 'activate'."""
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in action_names:
            action.doAction(i)
            return
    if action.nActions > 0:
        action.doAction(0)
        return
    raise Failure("%s %r has no action" % (node.getRoleName(), node.name))


def size_text(size):
    """The list's size text of `size` bytes."""
    if size > 1 << 30:
        return "%.1f GB" % (size / float(1 << 30))
    if size > 1 << 20:
        return "%.1f MB" % (size / float(1 << 20))
    if size <= 1024:
        return "%d B" % size
    return "%.1f kB" % (size / 1024.0)


class StatusBar:
    """The status bar (a status-bar object) and its fields (labels)."""

    def __init__(self, frame):
        self.node = wait_for("the status bar", lambda: find(frame, pyatspi.ROLE_STATUS_BAR))
        self.labels = [self.node.getChildAtIndex(i) for i in range(self.node.childCount)
                       if self.node.getChildAtIndex(i).getRole() == pyatspi.ROLE_LABEL]
        if len(self.labels) < 3:
            raise Failure("the status bar shows %d readable fields, not 3" % len(self.labels))

    def texts(self):
        return [text_of(label) for label in self.labels]


class Table:
    """The file list as AT-SPI shows it: rows, cells and column headers."""

    def __init__(self, frame):
        self.node = wait_for("the file list (a table)",
                             lambda: find(frame, pyatspi.ROLE_TREE_TABLE)
                             or find(frame, pyatspi.ROLE_TABLE))
        self.table = self.node.queryTable()

    def rows(self):
        return self.table.nRows

    def headers(self):
        out = []
        for column in range(self.table.nColumns):
            header = self.table.getColumnHeader(column)
            out.append(text_of(header) if header is not None else None)
        return out

    def cell(self, row, column):
        cell = self.table.getAccessibleAt(row, column)
        if cell is None:
            raise Failure("row %d column %d has no cell" % (row, column))
        return text_of(cell)

    def select_only(self, rows):
        selection = self.node.querySelection()
        selection.clearSelection()
        for row in rows:
            if not self.table.addRowSelection(row):
                raise Failure("row %d cannot be selected" % row)

    def selected(self):
        return sorted(self.table.getSelectedRows())


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def run(args, work):
    downloads = os.path.join(work, "downloads")
    config = os.path.join(work, "config")
    os.makedirs(downloads)
    os.makedirs(config)
    with open(os.path.join(config, "Telvor Vadrel.conf"), "w") as store:
        store.write("LocalDirectory=%s\nAutoConnect=0\n" % downloads)
    description = os.path.join(work, "world.ini")
    with open(description, "w") as world:
        world.write("[device]\nname = Vadrel\n")

    env = dict(os.environ)
    env.pop("NO_AT_BRIDGE", None)
    env["XDG_CONFIG_HOME"] = config
    env["VADREL_SIM_CONFIG"] = description
    env["LD_LIBRARY_PATH"] = args.sim_dir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    env["GTK_A11Y"] = "atspi"
    env["LANGUAGE"] = "en"
    env["LANG"] = "C.UTF-8"
    # A display server that was a moment late to accept clients makes the
    # toolkit give up at once; another start tells that from a program that
    # cannot start.
    for attempt in range(3):
        program = subprocess.Popen([args.program], env=env)
        # The toolkit gives up within a moment; a program that runs for
        # three seconds has its display.
        started = time.monotonic()
        while program.poll() is None and time.monotonic() - started < 3:
            time.sleep(0.1)
        if program.poll() is None or attempt == 2:
            break
        print("the program ended at start with status %d; starting it again" % program.returncode)
        time.sleep(1)
    try:
        app = wait_for("the program on the accessibility bus", lambda: application(program.pid))
        frame = wait_for("the main window",
                         lambda: find(app, pyatspi.ROLE_FRAME, "Vadrel picture download and control"))
        status = StatusBar(frame)
        wait_for("'Not connected' in the status bar", lambda: "Not connected" in status.texts())

        # Connect: Device > Connect to device > the first device.
        device_menu = wait_for("the Device menu", lambda: find(frame, pyatspi.ROLE_MENU, "Device"))
        connect_menu = wait_for("the Connect to device menu",
                                lambda: find(device_menu, pyatspi.ROLE_MENU, "Connect to device"))
        entry = wait_for("a device in the Connect to device menu",
                         lambda: find(connect_menu, pyatspi.ROLE_MENU_ITEM))
        act(entry)
        wait_for("the connected title",
                 lambda: frame.name.startswith("Vadrel - connected to"))

        table = Table(frame)
        wait_for("rows in the file list", lambda: table.rows() > 0)
        if table.node.name != "Files on the device":
            raise Failure("the file list is named %r" % table.node.name)
        headers = table.headers()
        if headers[:3] != ["File name", "Size", "Downloaded"]:
            raise Failure("the column headers read %r" % headers)
        files = [(table.cell(row, 0), table.cell(row, 1)) for row in range(table.rows())]
        print("list:", files)
        if len(files) < 3:
            raise Failure("the list reads %d rows; the device holds more" % len(files))
        for name, size in files:
            if not name or not SIZE_TEXT.match(size):
                raise Failure("a row reads %r, %r: no file name and size" % (name, size))
        texts = wait_for("'connected' in the status bar",
                         lambda: status.texts() if "connected" in status.texts()
                         or any(t.endswith("files selected") for t in status.texts()) else None)
        print("status after connecting:", texts)
        # In English the program's catalog spells the memory's name right.
        if "Built-in memory" not in texts:
            raise Failure("the status bar reads %r: no memory name" % texts)

        # Select the first and the third row, then download them.
        table.select_only([0, 2])
        wait_for("two selected rows", lambda: table.selected() == [0, 2])
        wait_for("'2 files selected' in the status bar",
                 lambda: "2 files selected" in status.texts())
        button = wait_for("the Download selected files button",
                          lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Download selected files"))
        act(button)
        final = wait_for("the final status",
                         lambda: "All files finished." in status.texts(), seconds=60)
        print("final status:", status.texts())
        del final

        # The summary bar: every button in it says what it does, the close
        # button too, and closing puts the summary away.
        bar = wait_for("the summary bar", lambda: find(frame, pyatspi.ROLE_INFO_BAR))
        wait_for("the summary bar shown", lambda: bar.getState().contains(pyatspi.STATE_SHOWING))
        buttons = [node for node in walk(bar) if node.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        unnamed = [node.getRoleName() for node in buttons if not node.name]
        if unnamed:
            raise Failure("the summary bar holds buttons without a name: %r" % unnamed)
        # Tab goes where the eye goes: the bar stands above the list, so
        # back from the list's headers come its close button, then its
        # folder button.
        table.node.queryComponent().grabFocus()
        wait_for("the focus in the file list",
                 lambda: table.node.getState().contains(pyatspi.STATE_FOCUSED))
        subprocess.run(["xdotool", "key", "shift+Tab"], check=True)
        wait_for("the focus on the first column header",
                 lambda: find(frame, pyatspi.ROLE_TABLE_COLUMN_HEADER, "File name") is not None)
        for expected in ("Close", "Open download folder"):
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "shift+Tab"], check=True)
            button = find(bar, pyatspi.ROLE_PUSH_BUTTON, expected)
            try:
                wait_for("the focus on " + expected,
                         lambda: button.getState().contains(pyatspi.STATE_FOCUSED), seconds=5)
            except Failure:
                focused = [n.name for n in walk(frame) if n.getState().contains(pyatspi.STATE_FOCUSED)]
                raise Failure("Shift+Tab went to %r, not %r" % (focused, expected))
        close = find(bar, pyatspi.ROLE_PUSH_BUTTON, "Close")
        if close is None or not close.getState().contains(pyatspi.STATE_SHOWING):
            raise Failure("the summary bar has no close button in view: %r"
                          % [node.name for node in buttons])
        act(close)
        wait_for("the summary bar put away",
                 lambda: not bar.getState().contains(pyatspi.STATE_SHOWING), seconds=10)

        # The two files arrived whole; the others did not come along.
        chosen = [files[0], files[2]]
        arrived = sorted(os.listdir(downloads))
        if arrived != sorted(name for name, _ in chosen):
            raise Failure("the download folder holds %r, not the two selected files" % arrived)
        for name, size in chosen:
            local = os.path.getsize(os.path.join(downloads, name))
            if size_text(local) != size:
                raise Failure("%s: %d bytes arrived, the list said %s" % (name, local, size))
        # And the list marks them as downloaded.
        marks = lambda: [table.cell(row, 2) for row in range(3)]
        try:
            wait_for("the downloaded marks", lambda: marks() == ["yes", "", "yes"], seconds=10)
        except Failure:
            raise Failure("the Downloaded column reads %r after the download" % marks())

        # A header's click action sorts by it; the next click reverses; the
        # selection stays with its files.
        names = [name for name, _ in files]
        selected = sorted(names[row] for row in table.selected())
        header = table.table.getColumnHeader(0)
        for expected in (sorted(names), sorted(names, reverse=True)):
            act(header)
            wait_for("the rows sorted by name",
                     lambda: [table.cell(row, 0) for row in range(table.rows())] == expected)
            now = sorted(table.cell(row, 0) for row in table.selected())
            if now != selected:
                raise Failure("sorting changed the selection from %r to %r" % (selected, now))
    finally:
        program.terminate()
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-dir", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("workflow_test: no display (run it under xvfb-run)", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="vadrel-atspi-")
    try:
        run(args, work)
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
