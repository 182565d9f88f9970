# SPDX-License-Identifier: MIT
"""The loop sets, read from their one list (BMPSCALE_LOOP_SETS in
resample/pass_loops.h): each as file_bench and pass_bench name it, and the
label tables give it, narrowest first."""
import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                       "resample", "pass_loops.h")


def loop_sets():
    """[(name, label), ...] of every loop set, narrowest first."""
    with open(_HEADER) as f:
        text = f.read()
    body = text[text.index("#define BMPSCALE_LOOP_SETS(X)"):]
    body = body[:body.index("\n\n")]
    return re.findall(r'X\(\s*k\w+,\s*"([^"]+)",\s*"([^"]+)"', body)
