#!/usr/bin/env python3
"""Checks a trace of tarnel --remove-pieces (strace -f -y) for the order that
a power cut asks for: before each removal of a piece, every file written,
cut, created or renamed since the last removal was synced after its last
change, and each new or renamed entry was followed by a sync of its
directory; and every directory that a removal changed was synced before the
record went and before the run ended, so that a run that said it succeeded
still has once the power fails. usage: crash-order.py TRACE WORKING_DIRECTORY"""
import os
import re
import sys

trace, working = sys.argv[1], os.path.realpath(sys.argv[2])
call = re.compile(r'^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)')
fd_path = re.compile(r'^-?\d+<(.*)>$')


def path_of(argument):
    """The path of an fd argument as -y shows it, or None."""
    found = fd_path.match(argument.strip())
    return found.group(1) if found else None


def named(argument):
    """A quoted name, as the working directory resolves it."""
    name = argument.strip().strip('"')
    return os.path.normpath(os.path.join(working, name))


def inside(path):
    return path is not None and path.startswith(working + '/')


dirty = set()         # files changed since their last sync
entries = set()       # directories with an entry not yet synced
emptied = set()       # directories with a piece removed since their last sync
removals = 0
failures = 0
with open(trace, encoding='utf-8', errors='replace') as lines:
    for number, line in enumerate(lines, 1):
        found = call.match(line)
        if not found or int(found.group(3)) < 0:
            continue
        name, arguments, result = found.group(1), found.group(2).split(', '), found.group(3)
        first = path_of(arguments[0])
        if name in ('write', 'pwrite64', 'ftruncate', 'ioctl') and inside(first):
            if name != 'ioctl' or 'CLONE' in line:
                dirty.add(first)
        elif name == 'copy_file_range' and inside(path_of(arguments[2])):
            dirty.add(path_of(arguments[2]))
        elif name in ('fsync', 'fdatasync') and first is not None:
            dirty.discard(first)
            entries.discard(first)
            emptied.discard(first)
        elif name == 'openat' and 'O_CREAT' in line:
            made = path_of(line.rsplit('= ', 1)[1])
            if inside(made):
                entries.add(os.path.dirname(made))
        elif name in ('rename', 'renameat', 'renameat2'):
            quoted = re.findall(r'"([^"]*)"', found.group(2))
            old, new = named(quoted[0]), named(quoted[1])
            if old in dirty:
                dirty.discard(old)
                dirty.add(new)
            entries.add(os.path.dirname(new))
        elif name in ('unlink', 'unlinkat'):
            gone = named(re.findall(r'"([^"]*)"', found.group(2))[0])
            if gone.endswith('.tarnel'):
                for directory in sorted(emptied):
                    print(f'line {number}: the record removed before {directory} was synced')
                    failures += 1
            if not gone.endswith('.cut'):
                continue
            removals += 1
            emptied.add(os.path.dirname(gone))
            for path in sorted(dirty):
                print(f'line {number}: {gone} removed before {path} was synced')
                failures += 1
            for directory in sorted(entries):
                print(f'line {number}: {gone} removed before {directory} was synced')
                failures += 1
for directory in sorted(emptied):
    print(f'the run ended before {directory} was synced after its last removal')
    failures += 1
if removals == 0:
    print('no piece was removed')
    failures += 1
print(f'order check: {removals} removals, {failures} faults')
sys.exit(1 if failures else 0)
