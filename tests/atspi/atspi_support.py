"""Reading the program through the desktop's accessibility bus (AT-SPI), as
a screen reader does: start it against the simulated device, find its
windows, walk their accessible trees."""

import os
import subprocess
import tempfile
import time

import pyatspi

# A call into the program waits for its answer up to 10 s, not the library's
# 0.8 s: the program runs under AddressSanitizer, on a machine that may be
# busy with other work, and answers from its main loop.
pyatspi.setTimeout(10000, 60000)

# Controls a user operates; each must carry a name a screen reader can say.
CONTROL_ROLES = {
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_PROGRESS_BAR,
    pyatspi.ROLE_TOGGLE_BUTTON,
}


def wait_for(what, probe, seconds=20.0):
    """Polls probe() until it returns something true; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = probe()
        except SystemExit:
            raise
        except Exception:  # the tree changes under us while windows open
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


def walk(node, depth=0):
    """Every accessible below node, depth first, in the order of the tree."""
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def find(root, role=None, name=None, pred=None):
    for node in walk(root):
        if role is not None and node.getRole() != role:
            continue
        if name is not None and node.name != name:
            continue
        if pred is not None and not pred(node):
            continue
        return node
    return None


def describe(node):
    return "%s %r" % (node.getRoleName(), node.name)


class Program:
    """The program started against the simulator, with a settings store of
    its own that asks for the automatic connection; its error output goes to
    `stderr` (a file) when given."""

    def __init__(self, program, sim_dir, language=None, stderr=None):
        program = os.path.abspath(program)
        sim_dir = os.path.abspath(sim_dir)
        self.home = tempfile.mkdtemp(prefix="vadrel-atspi-")
        self.downloads = os.path.join(self.home, "downloads")
        os.mkdir(self.downloads)
        with open(os.path.join(self.home, "Telvor Vadrel.conf"), "w") as store:
            store.write("AutoConnect=1\nLocalDirectory=%s\n" % self.downloads)
            if language:
                store.write("Language=%s\n" % language)
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = self.home
        env["LD_LIBRARY_PATH"] = sim_dir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
        env.setdefault("LANG", "C.UTF-8")
        self.name = os.path.basename(program)
        # A display server that was a moment late to accept clients makes
        # the toolkit give up at once; a second start tells that from a
        # program that cannot start.
        for attempt in range(3):
            self.process = subprocess.Popen([program], env=env, cwd=os.path.dirname(program),
                                            stderr=stderr)
            try:
                self.app = wait_for("the program on the accessibility bus", self._find_app, 60)
                break
            except SystemExit:
                if attempt == 2:
                    raise
                time.sleep(1)

    def _find_app(self):
        if self.process.poll() is not None:
            raise SystemExit("the program ended at start with status %d" % self.process.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == self.name:
                return app
        return None

    def window(self, role, name_part, seconds=30, exclude=None):
        """A top-level window of the program: of `role` (any when None),
        whose title holds `name_part`, other than `exclude`."""
        def probe():
            for i in range(self.app.childCount):
                w = self.app.getChildAtIndex(i)
                if w is None or (exclude is not None and w == exclude):
                    continue
                if (role is None or w.getRole() == role) and name_part in w.name:
                    return w
            return None
        try:
            return wait_for("%s window %r" % (role, name_part), probe, seconds)
        except AssertionError:
            raise AssertionError("no %s window %r among %s" % (
                role, name_part, [describe(self.app.getChildAtIndex(i)) for i in range(self.app.childCount)]))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
