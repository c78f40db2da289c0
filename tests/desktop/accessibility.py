#!/usr/bin/python3
"""The launcher as a screen reader meets it, through AT-SPI on the session's accessibility bus.

   accessibility.py LAUNCHER LOG

Run inside dbus-run-session on an X display, with the launcher's environment (data folder, site,
trust) already exported. Checks that every control in the window's tree has a name, that each
program's tile is a push button named by its program and state beside its caption link, and
that pressing a tile through AT-SPI (as a screen reader does) downloads and installs its program
while the tile's name follows: downloading with its percentage, then installed, each change heard
as an accessible-name event. The X focus leaves the window before, so the finished install is also
told to the desktop: a stand-in notification server on the session bus receives it.
"""
import os
import re
import subprocess
import sys
import time

import dbus
import dbus.service
import pyatspi
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)


class Notifications(dbus.service.Object):
    """The desktop's notification server, as far as the launcher uses it."""

    def __init__(self, bus):
        self.received = []
        self.bus_name = dbus.service.BusName("org.freedesktop.Notifications", bus)
        super().__init__(bus, "/org/freedesktop/Notifications")

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.received.append((str(app), str(summary), str(body), str(hints.get("desktop-entry", ""))))
        return len(self.received)

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

TILE = re.compile(r"^(.+)，(未安装|正在下载(?: \d+%)?|已暂停|正在安装|正在卸载|已安装|有更新)$")


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def find_window(deadline):
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            try:
                for child in app:
                    if child is not None and child.name == "Tolvane" and child.childCount > 0:
                        return child
            except Exception:  # an application going away meanwhile
                continue
        time.sleep(0.2)
    return None


def walk(node, depth=0):
    yield node, depth
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def main():
    launcher, log = sys.argv[1], sys.argv[2]
    # In Chinese, the language of the names looked for below.
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", LC_ALL="zh_CN.UTF-8")
    with open(log, "wb") as out:
        process = subprocess.Popen([launcher], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        run(process, log)
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()


def tiles_of(window):
    tiles, links, unnamed = {}, [], []
    for node, _ in walk(window):
        role, name = node.getRole(), node.name
        if not name and role not in (pyatspi.ROLE_FILLER,):
            unnamed.append(node.getRoleName())
        if role == pyatspi.ROLE_FILLER and not name:
            unnamed.append("filler")
        if role == pyatspi.ROLE_PUSH_BUTTON and TILE.match(name):
            tiles[TILE.match(name).group(1)] = node
        if role == pyatspi.ROLE_LINK:
            links.append(name)
    return tiles, links, unnamed


def run(process, log):
    notifications = Notifications(dbus.SessionBus())
    window = find_window(time.time() + 60)
    if window is None:
        fail("no window named Tolvane on the accessibility bus; launcher said: " + open(log).read()[-2000:])
    if window.getRole() != pyatspi.ROLE_DIALOG:
        fail("the window's role is " + window.getRoleName())

    # The catalogue fetched from the site may replace the compiled-in tiles: wait until the tree
    # stops changing (two reads alike).
    previous = None
    for _ in range(50):
        tiles, links, unnamed = tiles_of(window)
        now = sorted(tiles)
        if now == previous and now:
            break
        previous = now
        time.sleep(0.4)
    if unnamed:
        fail("controls without a name: %s" % unnamed)
    captions = [name for name in links if name != "Tolvane主页"]
    if "Tolvane主页" not in links:
        fail("no site link in %s" % links)
    if sorted(captions) != sorted(tiles):
        fail("tiles %s and captions %s differ" % (sorted(tiles), sorted(captions)))
    buttons = [node.name for node, _ in walk(window) if node.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    for name in ("关闭", "最小化"):
        if name not in buttons:
            fail("no %s button among %s" % (name, buttons))
    print("tree: %d tiles named by program and state, each beside its caption link; caption buttons and "
          "site link named" % len(tiles))

    program = next((p for p, node in tiles.items() if node.name.endswith("，未安装")), None)
    if program is None:
        fail("no tile of a program not installed: %s" % [n.name for n in tiles.values()])
    tile = tiles[program]
    heard = []

    def on_name(event):
        if event.source is not None and event.source.name.startswith(program + "，"):
            heard.append(event.source.name)
            if event.source.name.endswith("，已安装"):
                pyatspi.Registry.stop()

    def press():
        action = tile.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if "Press" not in names and "press" not in names:
            heard.append("no press action: %s" % names)
            pyatspi.Registry.stop()
            return False
        action.doAction(names.index("Press") if "Press" in names else names.index("press"))
        return False

    def give_up():
        pyatspi.Registry.stop()
        return False

    # The user turns to another window while the program installs: the X focus leaves the
    # launcher's (to the root window, as no window manager runs here).
    root = re.search(r"Window id: (0x[0-9a-f]+)", subprocess.run(["xwininfo", "-root"], capture_output=True,
                                                                  text=True).stdout).group(1)
    subprocess.run(["xdotool", "windowfocus", root], check=True)
    deadline = time.time() + 10
    while window.getState().contains(pyatspi.STATE_ACTIVE) and time.time() < deadline:
        time.sleep(0.1)
    if window.getState().contains(pyatspi.STATE_ACTIVE):
        fail("the window stayed active after the focus went to the root window")

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    GLib.idle_add(press)
    GLib.timeout_add_seconds(120, give_up)
    pyatspi.Registry.start()

    states = [name[len(program) + 1:] for name in heard]
    print("heard for %s: %s" % (program, states))
    if not states or states[-1] != "已安装":
        fail("the tile was never named installed; launcher said: " + open(log).read()[-2000:])
    downloading = [s for s in states if s.startswith("正在下载")]
    if not downloading:
        fail("no downloading state was announced")
    percentages = {s for s in downloading if re.match(r"正在下载 \d+%$", s)}
    if len(percentages) < 2:
        fail("the percentage was not followed: %s" % downloading)
    if states.index(downloading[0]) > states.index("已安装"):
        fail("downloading announced after installed")
    # The install of a small archive is over before a reader asks the tile's name after the
    # change event: its state is checked in the window's own tests.
    # And the name the tree gives now.
    if tile.name != program + "，已安装":
        fail("the tile is named %r at the end" % tile.name)
    print("pressed through AT-SPI, %s downloaded and installed, every change heard" % program)

    # The desktop was told, once, by the launcher.
    deadline = time.time() + 10
    context = GLib.MainContext.default()
    while not notifications.received and time.time() < deadline:
        context.iteration(False)
        time.sleep(0.05)
    told = [n for n in notifications.received if program in n[2]]
    if len(told) != 1:
        fail("notifications received: %s; launcher said: %s" % (notifications.received, open(log).read()[-1500:]))
    app, summary, body, entry = told[0]
    if summary != "安装完成" or entry != "net.brindlecove.Tolvane":
        fail("notification %s" % (told[0],))
    print("the window, no longer active, told the desktop: %s / %s" % (summary, body))


if __name__ == "__main__":
    main()
