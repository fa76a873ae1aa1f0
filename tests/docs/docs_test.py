#!/usr/bin/env python3
"""Checks that the build snippets of the README, of the pages in docs/ and
of the man pages are the files that the tests build, byte for byte.

    docs_test.py SOURCE_DIR

In README.md and docs/*.md a snippet is a fenced block right after a line
`<!-- file: PATH -->`; in man/*.1 it is the .nf/.fi block after a
comment `.\\" file: PATH`, read back from roff (\\e is a backslash, a
leading \\& is dropped). Each must equal the file PATH of the source tree.
Every block that looks like a build rule must be such a snippet, and each
document must show the files listed below."""
import glob
import os
import re
import sys

SHOWN = {
    "README.md": ["examples/gba-game/CMakeLists.txt",
                  "examples/gba-game/Makefile"],
    "docs/building.md": ["examples/game/CMakeLists.txt",
                         "examples/game-cxx/CMakeLists.txt",
                         "examples/game/Makefile"],
    "man/kelvo.1": ["examples/game/CMakeLists.txt",
                    "examples/game/Makefile"],
}
# CMake commands of a build, or a make rule: a target line and its recipe.
BUILD_RULE = re.compile(r"find_package|add_custom_command|kelvo_add_song|"
                        r"kelvo_song|add_executable|^[^\s#][^\n]*:[^\n]*\n\t", re.M)


def markdown_blocks(text):
    """(tag or None, language, body) of each fenced block."""
    tag = None
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        marker = re.fullmatch(r"<!-- file: (\S+) -->", line)
        if marker:
            tag = marker.group(1)
        elif line.lstrip().startswith("```"):
            indent = line[:len(line) - len(line.lstrip())]
            language = line.strip()[3:]
            body = []
            i += 1
            while not lines[i].strip().startswith("```"):
                body.append(lines[i][len(indent):])
                i += 1
            yield tag, language, "\n".join(body) + "\n"
            tag = None
        elif line.strip():
            tag = None
        i += 1


def roff_blocks(text):
    tag = None
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        marker = re.fullmatch(r'\.\\" file: (\S+)', line)
        if marker:
            tag = marker.group(1)
        elif line == ".nf":
            body = []
            i += 1
            while lines[i] != ".fi":
                body.append(re.sub(r"^\\&", "", lines[i]).replace("\\e", "\\"))
                i += 1
            yield tag, "", "\n".join(body) + "\n"
            tag = None
        elif not line.startswith("."):
            tag = None
        i += 1


def documents(source):
    """The README, every page of docs/ and every man page, each with the
    files it must show."""
    paths = ["README.md"] + [
        os.path.relpath(path, source)
        for pattern in ("docs/*.md", "man/*.1")
        for path in sorted(glob.glob(os.path.join(source, pattern)))]
    for path in SHOWN:
        if path not in paths:
            paths.append(path)  # so that a missing one fails to open
    return [(path, SHOWN.get(path, [])) for path in paths]


def main():
    source = sys.argv[1]
    failures = []
    for document, wanted in documents(source):
        with open(f"{source}/{document}", encoding="utf-8") as f:
            text = f.read()
        blocks = markdown_blocks(text) if document.endswith(".md") else roff_blocks(text)
        shown = set()
        for tag, language, body in blocks:
            if tag is None:
                if language in ("cmake", "make") or (
                        language not in ("sh", "c") and BUILD_RULE.search(body)
                        and not body.startswith("$ ")):
                    failures.append(f"{document}: a build snippet that is no file:\n{body}")
                continue
            with open(f"{source}/{tag}", encoding="utf-8") as f:
                expected = f.read()
            if body != expected:
                failures.append(f"{document}: the snippet of {tag} differs from the file")
            shown.add(tag)
        for path in wanted:
            if path not in shown:
                failures.append(f"{document} does not show {path}")
        print(f"{document}: {len(shown)} snippets are their files")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
