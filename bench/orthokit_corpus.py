#!/usr/bin/env python3
"""Writes the benchmark corpus of the spell checker: the words of real English texts (the
licence texts every Debian system carries), one a line, with every seventh word of four letters
or more misspelled by exchanging its second and third letters."""
import re
import sys

TEXTS = ["GPL-3", "GPL-2", "Apache-2.0", "MPL-2.0", "GFDL-1.3", "Artistic"]


def words():
    out = []
    for name in TEXTS:
        with open(f"/usr/share/common-licenses/{name}", encoding="utf-8", errors="replace") as f:
            for w in re.findall(r"[A-Za-z]+(?:'[A-Za-z]+)*", f.read()):
                out.append(w)
    n = 0
    for i, w in enumerate(out):
        if len(w) >= 4:
            n += 1
            if n % 7 == 0 and w[1] != w[2]:
                out[i] = w[0] + w[2] + w[1] + w[3:]
    return out


if __name__ == "__main__":
    sys.stdout.write("\n".join(words()) + "\n")
