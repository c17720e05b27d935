#!/usr/bin/python3
"""Meets the program as assistive technology does: over AT-SPI.

Starts a private X server, session bus and accessibility bus, starts the program's main
window on them, and walks what a screen reader sees: the main window and the dialogs its
buttons open (each opened through the button's own accessible action, as a screen reader
user would). Every control that is shown must be reachable with the keyboard and have a
name to speak; the log viewer must give its text and move between the runs of a real
starter log with its section buttons; Quit ends the program while the viewer is open.
Every process started is stopped by its process id.

    check-atspi.py AKSTARTER ARKIVO DEMOCONFIG DEMO_DIR

The settings are the demo's (written by DEMOCONFIG from a copy of DEMO_DIR), so that the
window shows a group with tasks; two unattended runs of the demo group write the starter
log the viewer shows.
"""

import os
import shutil
import warnings
import signal
import subprocess
import sys
import tempfile
import time

# Roles a user works with; each needs a name and keyboard focus.
CONTROL_ROLES = {
    "push button", "toggle button", "check box", "radio button", "combo box", "text",
    "password text", "spin button", "list", "tree table", "table", "tree", "page tab",
    "slider", "entry", "editbar", "list box",
}
# Controls that take no keyboard focus of their own by nature.
UNFOCUSED_ROLES = {"page tab"}

# Main-window buttons (their spoken names) whose dialogs are checked, and what closes each.
DIALOG_BUTTONS = [
    "Settings for automatic E-Mail delivery after backup",
    "Add new group",
    "Edit group list",
    "Start an application under different user account",
    "Create Desktop shortcut to start backups",
    "Select log directory",
    "Info about the program",
    "Create scheduled task",
    "Show backup log file",
    "Add backup task to list",
    "Show AkStarter log file",
]
CLOSE_NAMES = ["Cancel", "Close", "OK", "No"]

problems = []
processes = []


def start(args, env, **kwargs):
    process = subprocess.Popen(args, env=env, **kwargs)
    processes.append(process)
    return process


def stop_all():
    for process in reversed(processes):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


def start_environment(work):
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "LANGUAGE"):
        env.pop(name, None)
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env["XDG_RUNTIME_DIR"] = runtime
    env["HOME"] = work
    env["LC_ALL"] = "C.UTF-8"
    # The first free display; Xvfb tells which one it took.
    read_end, write_end = os.pipe()
    start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
          env, pass_fds=(write_end,), stdout=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    env["DISPLAY"] = ":" + display
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    if not env["DBUS_SESSION_BUS_ADDRESS"]:
        raise RuntimeError("the session bus did not start")
    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env,
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return env


def states(node):
    state_set = node.get_state_set()
    return {name for name, value in STATE_NAMES.items() if state_set.contains(value)}


def label_of(node):
    name = node.get_name() or ""
    if name.strip():
        return name
    for relation in node.get_relation_set() or []:
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(relation.get_n_targets()):
                target = relation.get_target(i)
                if target and (target.get_name() or "").strip():
                    return target.get_name()
    return ""


def describe(path):
    return " > ".join(path)


def check_tree(node, path):
    try:
        role = node.get_role_name()
        node_states = states(node)
    except Exception as error:  # a widget that went away while walking
        problems.append(f"{describe(path)}: cannot be read ({error})")
        return
    here = path + [f"{role} '{node.get_name() or ''}'"]
    if role in CONTROL_ROLES and "showing" in node_states and "visible" in node_states:
        if not label_of(node):
            problems.append(f"{describe(here)}: no name a screen reader could speak")
        if role not in UNFOCUSED_ROLES and "focusable" not in node_states and "enabled" in node_states:
            problems.append(f"{describe(here)}: cannot be reached with the keyboard")
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            check_tree(child, here)


def find(node, role, name):
    if node.get_role_name() == role and (node.get_name() or "").replace("&", "") == name:
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        found = find(child, role, name)
        if found:
            return found
    return None


def find_showing(node, role, names):
    for name in names:
        found = find(node, role, name)
        if found and "showing" in states(found):
            return found
    return None


def windows(app):
    return [app.get_child_at_index(i) for i in range(app.get_child_count())]


def press(button):
    index = 0
    for i in range(Atspi.Action.get_n_actions(button)):
        if Atspi.Action.get_action_name(button, i) in ("press", "Press", "click"):
            index = i
    try:
        Atspi.Action.do_action(button, index)
    except GLib.Error:
        # A button that opens a modal dialog answers only once the dialog is closed; the
        # press has been done all the same.
        pass


def close_dialog(app, dialog, main):
    button = find_showing(dialog, "push button", CLOSE_NAMES)
    if button is None:
        problems.append(f"dialog '{dialog.get_name()}': no button to close it")
        return
    press(button)
    wait_for(lambda: "showing" not in states(dialog) or dialog not in windows(app), 10, "the dialog to close")


def text_area(dialog):
    stack = [dialog]
    while stack:
        node = stack.pop()
        if node.get_role_name() in ("text", "editbar") and "multi line" in states(node):
            return node
        stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
    return None


def check_sections(dialog, log_text):
    """The section buttons move between the runs of the log: each run begins with the
    program's header line, and the viewer opens at the end of the log."""
    area = text_area(dialog)
    header = log_text.split("\r\n", 1)[0]
    starts = [i for i in range(len(log_text)) if log_text.startswith(header, i)
              and (i == 0 or log_text[i - 1] == "\n")]
    if len(starts) < 2 or area is None or area.get_text_iface() is None:
        problems.append(f"section check: {len(starts)} runs in the log, text area {area}")
        return

    def selection_start():
        if Atspi.Text.get_n_selections(area) != 1:
            return None
        return Atspi.Text.get_selection(area, 0).start_offset

    def notice_shown():
        return find(dialog, "label", "No further sections!") is not None

    previous = find(dialog, "push button", "Previous section")
    following = find(dialog, "push button", "Next section")
    if previous is None or following is None:
        problems.append("log viewer: no section buttons")
        return
    for expected in reversed(starts):
        press(previous)
        try:
            wait_for(lambda: selection_start() == expected, 10, f"the run at offset {expected}")
        except RuntimeError as error:
            problems.append(f"log viewer, previous section: {error} (selection at {selection_start()})")
            return
    press(previous)
    try:
        wait_for(notice_shown, 10, "the notice that no section is left")
    except RuntimeError as error:
        problems.append(f"log viewer: {error}")
    press(following)
    try:
        wait_for(lambda: selection_start() == starts[0], 10, "the first run again")
    except RuntimeError as error:
        problems.append(f"log viewer, next section: {error} (selection at {selection_start()})")


def check_viewer(dialog, log_text):
    """The log viewer's text area gives the log's text to a screen reader."""
    stack = [dialog]
    while stack:
        node = stack.pop()
        if node.get_role_name() in ("text", "editbar") and "multi line" in states(node):
            if node.get_text_iface() is None:
                problems.append("log viewer: the text area has no text interface")
                return
            whole = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
            if whole != log_text:
                problems.append(f"log viewer: the text read is {whole[:80]!r}")
            # A screen reader reads on line by line.
            line = Atspi.Text.get_text_at_offset(node, len(log_text.splitlines()[0]) + 4,
                                                 Atspi.TextBoundaryType.LINE_START)
            if line.content != log_text.splitlines(keepends=True)[1]:
                problems.append(f"log viewer: the first line read is {line.content!r}")
            return
        stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
    problems.append("log viewer: no multi-line text area")
    if os.environ.get("AK_ATSPI_DUMP"):
        dump(dialog, 0)


def dump(node, depth):
    print("  " * depth, node.get_role_name(), repr(node.get_name()), sorted(states(node)))
    for i in range(node.get_child_count()):
        dump(node.get_child_at_index(i), depth + 1)


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    program, arkivo, democonfig, demo = (os.path.abspath(arg) for arg in sys.argv[1:])
    # The calls a screen reader of this version makes are the ones checked.
    warnings.simplefilter("ignore", DeprecationWarning)
    for tool in ("Xvfb", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            return 0
    work = tempfile.mkdtemp(prefix="akatspi-")
    try:
        env = start_environment(work)
        os.environ.update({key: env[key] for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        global Atspi, GLib, STATE_NAMES
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        STATE_NAMES = {
            "showing": Atspi.StateType.SHOWING, "visible": Atspi.StateType.VISIBLE,
            "focusable": Atspi.StateType.FOCUSABLE, "enabled": Atspi.StateType.ENABLED,
            "multi line": Atspi.StateType.MULTI_LINE,
        }

        settings = os.path.join(work, "settings")
        os.mkdir(settings, 0o700)
        # The demo backs up into a folder of this check, not the shared one it names.
        demo_copy = os.path.join(work, "demo")
        shutil.copytree(demo, demo_copy)
        for name in os.listdir(demo_copy):
            if name.endswith(".buj"):
                task = os.path.join(demo_copy, name)
                with open(task, encoding="utf-8") as file:
                    lines = file.read().splitlines()
                lines = ["Destination=" + os.path.join(work, "dest") if line.startswith("Destination=")
                         else "LogName=" + os.path.join(work, "dest", "%taskname%.log")
                         if line.startswith("LogName=") else line for line in lines]
                with open(task, "w", encoding="utf-8") as file:
                    file.write("\n".join(lines) + "\n")
        subprocess.run([democonfig, demo_copy, settings], check=True, stdout=subprocess.DEVNULL)
        run_env = {key: value for key, value in env.items() if key != "DISPLAY"}
        run_env.update({
            "PATH": os.path.dirname(arkivo) + ":" + env.get("PATH", "/usr/bin:/bin"),
            "ASAN_OPTIONS": "detect_leaks=0",
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/akstarter-atspi-bus",
        })
        # Two unattended runs write the starter log the viewer is checked on.
        for _ in range(2):
            subprocess.run([program, "Demo", "/force", "/logmode:1", "/ini:" + settings + "/"], env=run_env,
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120)
        with open(os.path.join(settings, os.path.basename(program) + ".log"), encoding="utf-8", newline="") as log:
            log_text = log.read()
        app_env = dict(env)
        app_env.update({
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb",
            "PATH": os.path.dirname(arkivo) + ":" + env.get("PATH", "/usr/bin:/bin"),
            "ASAN_OPTIONS": "detect_leaks=0",
            # Nothing may reach the machine's service manager or logind.
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/akstarter-atspi-bus",
        })
        starter = start([program, "/ini:" + settings + "/"], app_env)

        def application():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == starter.pid:
                    return app
            return None

        app = wait_for(application, 30, "the program on the accessibility bus")
        main_window = wait_for(lambda: next((w for w in windows(app) if w and w.get_role_name() == "frame"), None),
                               30, "the main window")
        # A message at the start (say, a backup program not trusted) is checked and closed.
        for window in windows(app):
            if window is not None and window != main_window and "showing" in states(window):
                check_tree(window, [])
                close_dialog(app, window, main_window)
        check_tree(main_window, [])

        for name in DIALOG_BUTTONS:
            button = find(main_window, "push button", name)
            if button is None:
                problems.append(f"main window: no button named {name!r}")
                continue
            if "enabled" not in states(button):
                continue
            press(button)
            try:
                dialog = wait_for(lambda: next((w for w in windows(app) if w and w != main_window
                                                and "showing" in states(w)), None), 15,
                                  f"the dialog of {name!r}")
            except RuntimeError as error:
                problems.append(str(error))
                continue
            check_tree(dialog, [f"dialog of {name!r}"])
            if name == "Show AkStarter log file":
                check_viewer(dialog, log_text)
                check_sections(dialog, log_text)
                search = find(dialog, "push button", "Search")
                press(search)
                try:
                    find_dialog = wait_for(lambda: next((w for w in windows(app) if w and w not in (main_window, dialog)
                                                         and "showing" in states(w)), None), 15,
                                           "the viewer's search dialog")
                    check_tree(find_dialog, ["search dialog of the log viewer"])
                    close_dialog(app, find_dialog, dialog)
                except RuntimeError as error:
                    problems.append(str(error))
            close_dialog(app, dialog, main_window)

        # Quit while the log viewer is open ends the program.
        press(find(main_window, "push button", "Show AkStarter log file"))
        try:
            wait_for(lambda: next((w for w in windows(app) if w and w != main_window and "showing" in states(w)), None),
                     15, "the log viewer")
            press(find(main_window, "push button", "Quit program and save settings"))
            starter.wait(30)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            problems.append(f"Quit with the log viewer open did not end the program: {error}")
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)

    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print("every control shown is named and reachable with the keyboard")
    return 0


if __name__ == "__main__":
    sys.exit(main())
