"""Writes and reads the resource sources: sorted, tab-separated, xz-compressed text.

The files are written so that the same content always gives the same bytes (fixed
compression settings, no time stamps, rows sorted by code point)."""

from __future__ import annotations

import lzma
import os
import tempfile


def format_float(x: float) -> str:
    return repr(float(f"{x:.6g}"))


def write(path: str, header: str, rows) -> int:
    """Writes `# header` and then the rows (tuples of fields), sorted. Returns the row count."""
    lines = sorted("\t".join(str(f) for f in row) for row in rows)
    for line in lines:
        if "\n" in line:
            raise ValueError("field with a line break: %r" % line)
    data = ("# " + header + "\n" + "".join(line + "\n" for line in lines)).encode("utf-8")
    packed = lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64,
                           preset=9)
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".tmp-")
    with os.fdopen(fd, "wb") as f:
        f.write(packed)
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)
    return len(lines)


def read(path: str) -> list:
    with lzma.open(path, "rt", encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]
