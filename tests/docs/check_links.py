#!/usr/bin/env python3
"""Every relative link of the project's Markdown files names a file that
exists, and every #anchor a heading of that file.

Usage: check_links.py SOURCE_DIR
"""
import pathlib
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*$", re.MULTILINE)


def anchor(heading):
    """The anchor a heading gets on the usual Markdown hosts."""
    text = re.sub(r"[^\w\- ]", "", heading.lower())
    return text.replace(" ", "-")


def main(root):
    root = pathlib.Path(root).resolve()
    skip = {"node_modules", ".git"}
    pages = [p for p in root.rglob("*.md")
             if not skip.intersection(p.relative_to(root).parts)
             and not p.relative_to(root).parts[0].startswith("build")]
    broken = []
    for page in sorted(pages):
        for target in LINK.findall(page.read_text(encoding="utf-8")):
            if re.match(r"^[a-z]+:", target):
                continue  # http:, https:, mailto:
            path, _, fragment = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            where = f"{page.relative_to(root)}: {target}"
            if not linked.exists():
                broken.append(f"{where}: no such file")
            elif fragment and linked.suffix == ".md":
                anchors = {anchor(h) for h in HEADING.findall(linked.read_text(encoding="utf-8"))}
                if fragment not in anchors:
                    broken.append(f"{where}: no such heading")
    for line in broken:
        print(line)
    print(f"{len(pages)} Markdown files, {len(broken)} broken links")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
