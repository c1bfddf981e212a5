"""Walks the recorder window through the accessibility bus, as a screen reader does: the name and
role of every control, the level meter's value while a tone records, the message that comes on
the bar when the tone falls silent, and the keyboard focus back on the record button at the end.
Run with the system's Python (pyatspi is a Debian package). Prints the controls as read."""

import sys
import time

import pyatspi
from gi.repository import GLib

SILENCE = "Nessun segnale dall'ingresso: microfono spento o ingresso sbagliato?"
BAR = "Avanzamento della registrazione"
# name -> role as a screen reader reads them; the microphone's name follows the input.
EXPECTED = {
    "Avvia la registrazione": "push button",
    "Ferma la registrazione": "push button",
    "Tempo max (sec.)": "spin button",
    "Chiude Zelto Sonaro": "push button",
    "Livello d'ingresso": "progress bar",
    BAR: "progress bar",
}
# A drop-down list is named by its current item; its label is named by the relation.
LABELLED = {
    "Formato audio di uscita": "combo box",
    "Qualità (Hz)": "combo box",
    "Bit": "combo box",
    "Tipo": "combo box",
    "Tempo max (sec.)": "spin button",
}
# Shown once a recording has been saved: its folder and the recording itself, opened by the
# desktop.
AFTER_RECORDING = ("Apri la cartella della registrazione", "Ascolta la registrazione")
DEADLINE_S = 120


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_for(condition, what, seconds=DEADLINE_S):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = condition()
        if found:
            return found
        time.sleep(0.1)
    fail("gave up waiting for " + what)


def find_window():
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for window in app:
            if window is not None and window.name.startswith("Zelto Sonaro"):
                return window
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def has(node, state):
    return node.getState().contains(state)


def by_name(window, name):
    for node in walk(window):
        if node.name == name:
            return node
    fail("no control named " + repr(name))


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "ShowMenu", "showMenu"):
            action.doAction(i)
            return
    fail("no press action on " + repr(node.name))


def run_loop_until(condition, what, seconds=DEADLINE_S):
    """Runs the event loop (events arrive through it) until condition() holds."""
    loop = GLib.MainLoop()
    end = time.monotonic() + seconds
    outcome = {}

    def check():
        value = condition()
        if value:
            outcome["value"] = value
            loop.quit()
            return False
        if time.monotonic() > end:
            loop.quit()
            return False
        return True

    GLib.timeout_add(100, check)
    loop.run()
    if "value" not in outcome:
        fail("gave up waiting for " + what)
    return outcome["value"]


def main():
    window = wait_for(find_window, "the recorder window on the bus")
    print("window: %s | %s" % (window.getRoleName(), window.name))
    if window.getRoleName() != "frame":
        fail("the window is a " + window.getRoleName())

    print("controls (role | name | description):")
    controls = {}
    for node in walk(window):
        if node is window:
            continue
        role = node.getRoleName()
        print("  %s | %s | %s" % (role, node.name, node.description.replace("\n", " / ")))
        # A label shares its list's name; the list is the control.
        if node.name and role != "label":
            controls.setdefault(node.name, node)
        if has(node, pyatspi.STATE_FOCUSABLE) and not node.name:
            fail("a focusable %s without a name" % role)

    for name, role in EXPECTED.items():
        node = controls.get(name)
        if node is None:
            fail("no control named " + repr(name))
        if role is not None and node.getRoleName() != role:
            fail("%r is a %s, not a %s" % (name, node.getRoleName(), role))
    labelled = {}
    for node in walk(window):
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                labelled[relation.getTarget(0).name] = node
    for label, role in LABELLED.items():
        node = labelled.get(label)
        if node is None or node.getRoleName() != role:
            fail("no %s labelled %r" % (role, label))
        print("labelled: %s | %s -> %s" % (role, label, node.name))

    mics = [n for n in controls.values() if n.name.startswith("Ingresso: ")]
    if len(mics) != 1:
        fail("no microphone control named 'Ingresso: ...'")
    mic = mics[0]
    if mic.getRoleName() not in ("push button", "push button menu", "toggle button"):
        fail("the microphone is a %s" % mic.getRoleName())
    if not has(mic, pyatspi.STATE_FOCUSABLE):
        fail("the microphone cannot take the keyboard focus")

    meter = controls["Livello d'ingresso"]
    level = meter.queryValue()
    if (level.minimumValue, level.maximumValue) != (-60.0, 0.0):
        fail("meter range %s..%s" % (level.minimumValue, level.maximumValue))

    # Thirty seconds, so the silence after the five-second tone is long enough to be told.
    controls["Tempo max (sec.)"].queryValue().currentValue = 30

    names = []

    def on_name(event):
        if event.source is not None and event.source.name:
            names.append(event.source.name)

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    press(controls["Avvia la registrazione"])

    peak = run_loop_until(lambda: level.currentValue > -30 and level.currentValue,
                          "the meter to read the tone")
    print("meter while the tone records: %s dB | %s" % (peak, meter.description))
    if not -9 <= peak <= -3:
        fail("a tone at half scale reads %s dB" % peak)

    said = run_loop_until(lambda: next((n for n in names if SILENCE in n), None),
                          "the no-signal message on the bar")
    print("announced: " + said)

    stop = controls["Ferma la registrazione"]
    press(stop)
    record = controls["Avvia la registrazione"]
    run_loop_until(lambda: has(record, pyatspi.STATE_SHOWING), "the record button back")
    run_loop_until(lambda: has(record, pyatspi.STATE_FOCUSED),
                   "the focus back on the record button", 10)
    bar = controls[BAR]
    if not bar.name.startswith(BAR + ": Salvato: "):
        fail("after the recording the bar reads %r, not where the file went" % bar.name)
    print("saved: " + bar.name)
    for name in AFTER_RECORDING:
        node = run_loop_until(lambda: next((n for n in walk(window) if n.name == name
                                            and has(n, pyatspi.STATE_SHOWING)), None),
                              "the control " + repr(name), 10)
        if node.getRoleName() != "push button" or not has(node, pyatspi.STATE_FOCUSABLE):
            fail("%r is a %s that the keyboard cannot reach" % (name, node.getRoleName()))
        print("after the recording: %s | %s" % (node.getRoleName(), name))
    print("PASS")


main()
