#!/usr/bin/env python3
"""trace_accesses.py A B: compares two machine_trace files by what the drive did on the bus:
every access with its tick, value and kind, and every bus line change. Events are left out
(a source may report a moment that changes no output), and a run of skipped idle-loop passes
is expanded into the accesses it stands for: the last pass before the skip, repeated. So a
change that skips more or fewer passes, or carries out more or fewer events, but makes every
access at the tick it was made before, compares equal. Exit status 0 when equal, 1 when not
(the first difference is printed), 2 on a bad file."""
import struct
import sys

SIZES = {ord('A'): 13, ord('E'): 10, ord('S'): 17, ord('L'): 10}
PASS_CYCLES = (3, 4, 7, 8)
CYCLE_TICKS = (8, 16)


def accesses(path):
    data = open(path, 'rb').read()
    out = []  # (tick, kind, addr, value); kind 'L' for a line change
    i = 0
    n = len(data)
    while i < n:
        tag = data[i]
        size = SIZES.get(tag)
        if size is None or i + size > n:
            sys.exit(f'{path}: bad record at byte {i}')
        if tag == ord('A'):
            kind, addr, value, tick = struct.unpack_from('<BHBQ', data, i + 1)
            out.append((tick, kind, addr, value))
        elif tag == ord('L'):
            low, tick = struct.unpack_from('<BQ', data, i + 1)
            out.append((tick, 'L', 0, low))
        elif tag == ord('S'):
            start, end = struct.unpack_from('<QQ', data, i + 1)
            expand(out, start, end, path)
        i += size
    return out


def pass_of(out, start, length):
    """The accesses of the pass [start - length, start), if the pass before it was the same."""
    k = len(out)
    while k > 0 and out[k - 1][0] >= start - length:
        k -= 1
    j = k
    while j > 0 and out[j - 1][0] >= start - 2 * length:
        j -= 1
    last, before = out[k:], out[j:k]
    if not last or len(last) != len(before) or any(r[0] >= start for r in last):
        return None
    for a, b in zip(before, last):
        if a[0] + length != b[0] or a[1:] != b[1:]:
            return None
    return last


def expand(out, start, end, path):
    for cycles in PASS_CYCLES:
        for ticks in CYCLE_TICKS:
            length = cycles * ticks
            if (end - start) % length:
                continue
            body = pass_of(out, start, length)
            if body is None:
                continue
            for p in range(1, (end - start) // length + 1):
                out.extend((t + p * length, kind, addr, value) for t, kind, addr, value in body)
            return
    # A skip with no two passes before it (a loop skipped at once): kept as it stands.
    out.append((start, 'S', 0, end))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    a, b = accesses(sys.argv[1]), accesses(sys.argv[2])
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            print(f'record {i}: {x} against {y}')
            return 1
    if len(a) != len(b):
        print(f'{len(a)} records against {len(b)}')
        return 1
    print(f'{len(a)} accesses and line changes equal')
    return 0


if __name__ == '__main__':
    sys.exit(main())
