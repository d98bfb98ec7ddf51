#!/usr/bin/env python3
"""Checks the include graph of the program's modules (a module is X.h with
X.cpp): no circle among them, and no module includes one of a layer above
its own (run above writers, console and analysis, those above tables,
tables above platform). Prints what is wrong and exits 1."""

import os
import re
import sys

LAYERS = {'platform': 0, 'tables': 1, 'analysis': 2, 'writers': 2, 'console': 2, 'run': 3}
INCLUDE = re.compile(r'#include "([a-z]+/[A-Za-z0-9]+)\.h"')


def Graph(top):
    modules = {}
    for layer in LAYERS:
        for name in os.listdir(os.path.join(top, layer)):
            if not name.endswith(('.h', '.cpp')) or '_test' in name:
                continue
            module = layer + '/' + name.rsplit('.', 1)[0]
            with open(os.path.join(top, layer, name)) as f:
                found = set(INCLUDE.findall(f.read()))
            modules.setdefault(module, set()).update(m for m in found if m != module)
    return modules


def Circles(modules):
    state, path, circles = {}, [], []

    def Visit(module):
        state[module] = 'open'
        path.append(module)
        for other in sorted(modules.get(module, ())):
            if other not in modules:
                continue
            if state.get(other) == 'open':
                circles.append(path[path.index(other):] + [other])
            elif other not in state:
                Visit(other)
        path.pop()
        state[module] = 'done'

    for module in sorted(modules):
        if module not in state:
            Visit(module)
    return circles


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    modules = Graph(top)
    problems = [' -> '.join(c) for c in Circles(modules)]
    for module, includes in sorted(modules.items()):
        for other in sorted(includes):
            mine, theirs = module.split('/')[0], other.split('/')[0]
            if theirs in LAYERS and LAYERS[theirs] > LAYERS[mine]:
                problems.append('%s includes %s, a layer above it' % (module, other))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
