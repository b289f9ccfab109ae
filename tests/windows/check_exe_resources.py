#!/usr/bin/env python3
"""Checks the resources of zr90-upgrade.exe as Windows reads them, extracted
with wrestool (icoutils): the version resource (fixed file and product version,
product name, file version text, and a description naming the carried software
and BootLoader versions of the release folder), and the application manifest
(run as the invoking user, no elevation, the supported Windows versions).

    check_exe_resources.py EXE RELEASE_DIR TOOL_VERSION
"""

import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
SUPPORTED_OS = {
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
}


def resource(exe, kind):
    data = subprocess.run(["wrestool", "--extract", "--raw", f"--type={kind}", exe],
                          check=True, capture_output=True).stdout
    if not data:
        sys.exit(f"FAIL: {exe} has no resource of type {kind}")
    return data


def align4(offset):
    return (offset + 3) & ~3


def parse_block(data, offset):
    """One VS_VERSIONINFO-style node: (key, value bytes, is_text, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = align4(value_start + value_size)
    while child < end:
        node = parse_block(data, child)
        children.append(node)
        child = align4(node[4])
    return key, value, value_type == 1, children, end


def version_info(exe):
    key, fixed, _, children, _ = parse_block(resource(exe, 16), 0)
    assert key == "VS_VERSION_INFO", key
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == VS_FIXEDFILEINFO_SIGNATURE, hex(signature)
    strings = {}
    for name, _, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, _, entries, _ in tables:
                for entry_key, value, _, _, _ in entries:
                    strings[entry_key] = value.decode("utf-16-le").rstrip("\0")
    return (file_ms, file_ls), (product_ms, product_ls), strings


def manifest_values(release_dir):
    words = {}
    with open(f"{release_dir}/manifest.txt") as f:
        for line in f:
            match = re.match(r"\s*(\w+)\s*=\s*(\w+)\s*$", line)
            if match:
                words[match[1]] = int(match[2], 0)
    return {key: f"{(word >> 8) & 0xFFFFFF}.{word & 0xFF}" for key, word in words.items()}


def main():
    exe, release_dir, tool_version = sys.argv[1:4]
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    major, minor = (int(part) for part in tool_version.split("."))
    file_version, product_version, strings = version_info(exe)
    for what, (ms, ls) in (("file", file_version), ("product", product_version)):
        shown = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
        expect(shown == f"{major}.{minor}.0.0", f"fixed {what} version {shown}")
    expect(strings.get("FileVersion") == tool_version, f"FileVersion {strings.get('FileVersion')!r}")
    expect(strings.get("ProductVersion") == tool_version, f"ProductVersion {strings.get('ProductVersion')!r}")
    expect("ZR90" in strings.get("ProductName", ""), f"ProductName {strings.get('ProductName')!r}")
    expect(strings.get("OriginalFilename") == "zr90-upgrade.exe", "OriginalFilename")
    carried = manifest_values(release_dir)
    description = strings.get("FileDescription", "")
    for shown in (f"software {carried['app_version']}", f"BootLoader {carried['bootloader_version']}"):
        expect(shown in description, f"FileDescription {description!r} lacks {shown!r}")

    root = ET.fromstring(resource(exe, 24))
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "c": "urn:schemas-microsoft-com:compatibility.v1"}
    levels = root.findall("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    expect([(e.get("level"), e.get("uiAccess")) for e in levels] == [("asInvoker", "false")],
           f"requestedExecutionLevel {[e.attrib for e in levels]}")
    declared = {e.get("Id") for e in root.findall("c:compatibility/c:application/c:supportedOS", ns)}
    for guid, name in SUPPORTED_OS.items():
        expect(guid in declared, f"manifest does not declare {name}")
    identity = root.find("v1:assemblyIdentity", ns)
    expect(identity is not None and identity.get("version") == f"{major}.{minor}.0.0", "assemblyIdentity version")

    if failures:
        print(f"FAIL: {exe} resources: " + "; ".join(failures), file=sys.stderr, flush=True)
        return 1
    print(f"ok: {exe}: {strings['ProductName']} {strings['FileVersion']}, \"{description}\"; "
          f"manifest asInvoker, {len(declared)} Windows versions", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
