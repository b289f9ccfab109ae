#!/usr/bin/env python3
"""Writes a release folder: the stored section, App and BootLoader images and
their manifest. The bytes are pseudo-random from a fixed seed, so running the
script again with the same arguments gives the same files.

    scripts/make_release.py                       # images/release (English)
    scripts/make_release.py --test                # images/test_release (Chinese, small)

Section 0 is stored empty and is left out of the folder (no section0.bin);
section 2 carries nothing. Only the release's files are written; any other file
in the folder is left alone.
"""

import argparse
import hashlib
import os
import sys

CONFIG_BLOCK_SIZE = 27
LANGUAGE_BYTE_OFFSET = 9
BLOCK = 256


def stream(seed: str, name: str, size: int) -> bytes:
    """SHA-256 in counter mode: stable across Python versions and platforms."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}/{name}/{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


def main() -> int:
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--test", action="store_true",
                        help="the small Chinese release of the tests")
    parser.add_argument("--out", help="output folder")
    parser.add_argument("--seed", help="seed text")
    parser.add_argument("--language-byte", type=lambda s: int(s, 0), choices=(1, 2),
                        help="ConfigBlock byte 9: 1 English, 2 Chinese (the build refuses any other)")
    parser.add_argument("--image-blocks", type=int, help="ImageSection size in 256-byte blocks")
    parser.add_argument("--app-blocks", type=int, help="App size in 256-byte blocks")
    parser.add_argument("--boot-blocks", type=int, help="BootLoader size in 256-byte blocks")
    parser.add_argument("--app-version", type=lambda s: int(s, 0), default=0x0304)
    parser.add_argument("--bootloader-version", type=lambda s: int(s, 0), default=0x0104)
    args = parser.parse_args()

    if args.test:
        defaults = dict(out=os.path.join(root, "images", "test_release"), seed="zr90-test-release",
                        language_byte=2, image_blocks=40, app_blocks=24, boot_blocks=20)
    else:
        defaults = dict(out=os.path.join(root, "images", "release"), seed="zr90-release-3.4",
                        language_byte=1, image_blocks=5801, app_blocks=1624, boot_blocks=148)
    for key, value in defaults.items():
        if getattr(args, key) is None:
            setattr(args, key, value)

    for name in ("image_blocks", "app_blocks", "boot_blocks"):
        if getattr(args, name) <= 0:
            sys.exit(f"--{name.replace('_', '-')} must be positive")

    config = bytearray(stream(args.seed, "config_block", CONFIG_BLOCK_SIZE))
    config[LANGUAGE_BYTE_OFFSET] = args.language_byte
    files = {
        "config_block.bin": bytes(config),
        "image_section.bin": stream(args.seed, "image_section", args.image_blocks * BLOCK),
        "app.bin": stream(args.seed, "app", args.app_blocks * BLOCK),
        "bootloader.bin": stream(args.seed, "bootloader", args.boot_blocks * BLOCK),
    }
    os.makedirs(args.out, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
    with open(os.path.join(args.out, "manifest.txt"), "w", newline="\n") as f:
        f.write("# Version words of this release (major in bits 8..31, minor in bits 0..7).\n")
        f.write("# Section 0 is stored empty: a missing or empty section0.bin means length 0.\n")
        f.write("# Section 2 carries no data. Transfer sizes are the file sizes.\n")
        f.write(f"app_version=0x{args.app_version:04X}\n")
        f.write(f"bootloader_version=0x{args.bootloader_version:04X}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
