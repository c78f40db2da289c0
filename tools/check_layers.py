#!/usr/bin/env python3
"""Checks that the layers point one way and that the plain C++ libraries stay plain.

    tools/check_layers.py [SOURCE_ROOT]     check the tree (default: this repository)
    tools/check_layers.py --self-test       check that every rule catches what it should

For every source file of a layer folder:
  - an #include "folder/..." must name the folder's own layer or one below it (LAYERS);
  - the plain C++ layers (NO_QT) include no Qt header;
  - the libraries (NO_PRINT, program entry points *_main.cc aside) neither write to the
    process's standard streams nor touch them: messages go through callbacks;
and every tolvane_subsystem(NAME DEPS ...) in a layer's CMakeLists.txt links only the
libraries of the layers NAME may include, and Qt only where Qt is allowed.
Prints one line per fault and exits 1 when there is any.
"""
import os
import re
import sys
import tempfile

# Each layer and the layers its files may include (itself included). Bottom first.
LAYERS = {
    "platform": {"platform"},
    "net": {"net", "platform"},
    "engine": {"engine", "net", "platform"},
    "zip": {"zip", "platform"},
    "installer": {"installer", "zip", "platform"},
    "update": {"update", "engine", "net", "platform"},
    "resources": {"resources"},
    "controls": {"controls", "resources", "platform"},
    "kestrum": {"kestrum", "engine", "net", "platform"},
    "programs": {"programs", "update", "installer", "engine", "zip", "net", "platform"},
    "publish": {"publish", "programs", "update", "installer", "engine", "zip", "net", "platform"},
    "app": {"app", "controls", "resources", "programs", "update", "installer", "engine", "zip", "net",
            "platform"},
}
NO_QT = {"platform", "net", "engine", "zip", "installer", "update", "kestrum", "programs", "publish"}
NO_PRINT = {"platform", "net", "engine", "zip", "installer", "update", "programs", "publish"}

SOURCE = re.compile(r"\.(cc|h|cpp|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Writing to or re-opening the standard streams, reading standard input.
PRINT = re.compile(
    r"\b(printf|vprintf|puts|putchar|perror|freopen|getchar|scanf|vscanf)\s*\("
    r"|\b(stdout|stderr|stdin)\b"
    r"|std::(cout|cerr|clog|cin|print|println)\b"
    r"|\b(qDebug|qInfo|qWarning|qCritical)\s*\("
    # the descriptors 0, 1 and 2 themselves: written, read, closed, or replaced
    r"|\b(write|read|close|dup|fcntl|ioctl)\s*\(\s*(0|1|2|STD(IN|OUT|ERR)_FILENO)\s*[,)]"
    r"|\bdup[23]\s*\([^;]*,\s*(0|1|2|STD(IN|OUT|ERR)_FILENO)\s*[,)]")
SUBSYSTEM = re.compile(r"tolvane_subsystem\(\s*(\w+)([^)]*)\)", re.S)


def strip_comments(line):
    """The line without a // comment and without the text of string literals."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    at = line.find("//")
    return line if at < 0 else line[:at]


def check_file(root, layer, path, faults):
    name = os.path.relpath(path, root)
    program = path.endswith("_main.cc")
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    in_block_comment = False
    for number, raw in enumerate(lines, 1):
        text = raw
        if in_block_comment:
            end = text.find("*/")
            if end < 0:
                continue
            text = text[end + 2:]
            in_block_comment = False
        while "/*" in text:
            start = text.find("/*")
            end = text.find("*/", start + 2)
            if end < 0:
                text = text[:start]
                in_block_comment = True
                break
            text = text[:start] + text[end + 2:]
        where = f"{name}:{number}"
        match = INCLUDE.match(text)
        if match:
            kind, target = match.groups()
            if kind == '"' and "/" in target:
                top = target.split("/", 1)[0]
                if top not in LAYERS.get(layer, set()):
                    faults.append(f"{where}: {layer} includes {target} (a layer above it, or no layer)")
            if layer in NO_QT and kind == "<" and re.match(r"Q|qt", target):
                faults.append(f"{where}: {layer} includes the Qt header {target}")
            continue
        if layer in NO_PRINT and not program and PRINT.search(strip_comments(text)):
            faults.append(f"{where}: {layer} writes to or touches the standard streams: {raw.strip()}")


def check_cmake(root, layer, faults):
    path = os.path.join(root, layer, "CMakeLists.txt")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"#.*", "", f.read())
    for match in SUBSYSTEM.finditer(text):
        name, rest = match.groups()
        allowed = LAYERS.get(name, set())
        for dep in rest.split():
            if dep.startswith("tolvane_") and dep[len("tolvane_"):] not in allowed:
                faults.append(f"{layer}/CMakeLists.txt: tolvane_{name} links {dep}")
            if dep.startswith("Qt") and name in NO_QT:
                faults.append(f"{layer}/CMakeLists.txt: tolvane_{name} links {dep}")


def check(root):
    faults = []
    for layer in LAYERS:
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder):
            continue
        for base, _, files in os.walk(folder):
            for file in sorted(files):
                if SOURCE.search(file):
                    check_file(root, layer, os.path.join(base, file), faults)
        check_cmake(root, layer, faults)
    return faults


def self_test():
    """Every rule must catch its fault, and clean files must pass."""
    cases = {
        "engine/up.cc": ('#include "app/catalogue.h"\n', "engine includes app/catalogue.h"),
        "zip/sideways.h": ('#include "engine/job.h"\n', "zip includes engine/job.h"),
        "net/qt.cc": ("#include <QString>\n", "includes the Qt header QString"),
        "net/print.cc": ('void F() { printf("x"); }\n', "writes to or touches"),
        "engine/err.cc": ('void F(FILE* f) { fputs("x", stderr); }\n', "writes to or touches"),
        "platform/reopen.cc": ('void F() { freopen("/dev/null", "w", f); }\n', "writes to or touches"),
        "zip/descriptor.cc": ('void F(int fd) { dup2(fd, STDOUT_FILENO); }\n', "writes to or touches"),
        "net/raw.cc": ('void F() { write(2, "x", 1); }\n', "writes to or touches"),
        "update/CMakeLists.txt": ("tolvane_subsystem(update DEPS tolvane_controls Qt6::Widgets)\n",
                                  "tolvane_update links tolvane_controls"),
        "programs/up.cc": ('#include "app/catalogue.h"\n', "programs includes app/catalogue.h"),
        "programs/print.cc": ('void F() { puts("x"); }\n', "writes to or touches"),
        "publish/qt.h": ("#include <QByteArray>\n", "includes the Qt header QByteArray"),
    }
    clean = {
        "engine/fine.cc": ('#include "net/url.h"\n// printf("in a comment") is fine\n'
                           'const char* k = "stdout in a string";\n'
                           "/* stderr in a\n block comment */\n"
                           "int n = snprintf(b, 4, \"%d\", 1);\n"
                           "write(fd, b, 12); close(10);\n"
                           "posix_spawn_file_actions_adddup2(&a, fd, STDOUT_FILENO);\n"),
        "engine/kestrum_main.cc": ('int main() { printf("a program may"); }\n'),
        "app/top.cc": ('#include "controls/skin.h"\n#include "engine/job.h"\n#include <QString>\n'),
        "kestrum/cli.cc": ('#include "engine/task_runner.h"\nvoid F() { fputs("x", stdout); }\n'),
        "publish/publish_main.cc": ('#include "programs/catalogue.h"\nint main() { puts("a program may"); }\n'),
    }
    with tempfile.TemporaryDirectory() as root:
        for files in (cases, clean):
            for name, item in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as f:
                    f.write(item[0] if isinstance(item, tuple) else item)
        faults = check(root)
    failed = False
    for name, (_, expected) in cases.items():
        if not any(fault.startswith(name) and expected in fault for fault in faults):
            print(f"self-test: no fault reported for {name} ({expected})")
            failed = True
    for name in clean:
        for fault in faults:
            if fault.startswith(name):
                print(f"self-test: clean file reported: {fault}")
                failed = True
    for fault in faults:
        if not any(fault.startswith(name) for name in cases):
            print(f"self-test: fault outside the planted files: {fault}")
            failed = True
    print("self-test " + ("FAILED" if failed else "passed"))
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer fault(s)")
        return 1
    print("layers point one way; the plain libraries neither print nor use Qt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
