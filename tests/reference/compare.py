#!/usr/bin/env python3
"""Runs the dorik program and the reference run on generated boards and
compares what they leave behind, file by file and byte for byte.

For each seed: generate a board, copy it twice, run the program in one copy
and reference.py in the other under the same environment (TZ of a zone
other than UTC, DORIK_DRIVE_C naming the copy itself), then compare the
exit statuses, standard output, the set of files, every file's bytes (the
date and time digits of "Last Updated on: " stamps are normalised, nothing
else) and whether each untouched input file kept its modification time.

Usage: compare.py --binary PATH [--count N] [--first SEED] [--seed SEED]
                  [--keep] [--jobs J] [--work DIR]
"""

import argparse
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
import generate  # noqa: E402

ZONE = 'America/New_York'
STAMP = re.compile(rb'Last Updated on: \d\d-\d\d-\d\d\d\d at \d\d:\d\d:\d\d')
ADDRESS = re.compile(rb' at address [0-9A-F]{4}:[0-9A-F]{4}\n')


def Normalise(data):
    data = STAMP.sub(b'Last Updated on: ##-##-#### at ##:##:##', data)
    # A copy of a list taken while it was being written can end inside a stamp.
    cut = data.rfind(b'Last Updated on: ')
    if cut >= 0 and len(data) - cut < len(b'Last Updated on: ##-##-#### at ##:##:##'):
        head = cut + len(b'Last Updated on: ')
        data = data[:head] + re.sub(rb'\d', b'#', data[head:])
    return data


def NormaliseOutput(data):
    return ADDRESS.sub(b' at address ####:####\n', data)


def Snapshot(folder):
    """relative path -> (bytes, mtime_ns) of every file under folder."""
    files = {}
    for root, dirs, names in os.walk(folder):
        for name in names:
            if name == '.dorik.lock':
                continue  # the program's lock of the board: it holds the process number
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            with open(path, 'rb') as f:
                data = f.read()
            files[rel] = (data, os.stat(path).st_mtime_ns)
    return files


def DosStampOf(mtime_ns):
    t = time.localtime(mtime_ns // 1000000000)
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)


def Context(data, offset):
    start = max(0, offset - 40)
    return repr(data[start:offset]) + ' | ' + repr(data[offset:offset + 40])


def FirstDifference(a, b):
    n = min(len(a), len(b))
    for i in range(n):
        if a[i] != b[i]:
            return i
    return n


def RunOne(program, folder):
    env = dict(os.environ)
    for key in list(env.keys()):
        if key.startswith('DORIK_DRIVE_'):
            del env[key]
    env['TZ'] = ZONE
    env['DORIK_DRIVE_C'] = folder
    with open(os.devnull, 'rb') as devnull:
        try:
            p = subprocess.run(program, cwd=folder, env=env, stdin=devnull, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=120)
        except subprocess.TimeoutExpired:
            return None, b'', b'timeout'
    return p.returncode, p.stdout, p.stderr


def CompareSeed(args):
    seed, binary, work, keep = args
    os.environ['TZ'] = ZONE
    time.tzset()
    base = os.path.join(work, 's%d' % seed)
    if os.path.exists(base):
        shutil.rmtree(base)
    source = os.path.join(base, 'G')
    generate.Generate(seed, source)
    real = os.path.join(base, 'P')
    ref = os.path.join(base, 'R')
    shutil.copytree(source, real)
    shutil.copytree(source, ref)
    before = Snapshot(source)
    started = time.time_ns()
    status_p, out_p, err_p = RunOne([binary], real)
    status_r, out_r, err_r = RunOne([sys.executable, os.path.join(HERE, 'reference.py')], ref)
    after_p = Snapshot(real)
    after_r = Snapshot(ref)
    problems = []
    if err_r:
        problems.append('reference wrote to stderr: %r' % err_r[-2000:])
    if status_p != status_r:
        problems.append('exit status: program %r, reference %r' % (status_p, status_r))
    if NormaliseOutput(out_p) != NormaliseOutput(out_r):
        a = NormaliseOutput(out_p)
        b = NormaliseOutput(out_r)
        i = FirstDifference(b, a)
        problems.append('standard output differs at offset %d:\n    expected %s\n    got      %s' %
                        (i, Context(b, i), Context(a, i)))
    names_p = set(after_p)
    names_r = set(after_r)
    for rel in sorted(names_r - names_p):
        problems.append('file %s: made by the reference, missing after the program' % rel)
    for rel in sorted(names_p - names_r):
        problems.append('file %s: made by the program, not by the reference' % rel)
    for rel in sorted(names_p & names_r):
        a = Normalise(after_p[rel][0])
        b = Normalise(after_r[rel][0])
        if a != b:
            i = FirstDifference(b, a)
            problems.append('file %s differs at offset %d (expected %d bytes, got %d):\n'
                            '    expected %s\n    got      %s' % (rel, i, len(b), len(a), Context(b, i),
                                                                Context(a, i)))
            continue
        if rel in before and after_r[rel][0] == before[rel][0]:
            kept_p = after_p[rel][1] == before[rel][1]
            kept_r = after_r[rel][1] == before[rel][1]
            if kept_p != kept_r:
                problems.append('file %s: untouched content, modification time %s by the program, %s by '
                                'the reference' % (rel, 'kept' if kept_p else 'changed',
                                                   'kept' if kept_r else 'changed'))
        elif rel.upper().endswith('.BAK'):
            mp, mr = after_p[rel][1], after_r[rel][1]
            if (mp < started or mr < started) and DosStampOf(mp) != DosStampOf(mr):
                problems.append('file %s: backup stamp %r by the program, %r by the reference' %
                                (rel, DosStampOf(mp), DosStampOf(mr)))
    if not problems and not keep:
        shutil.rmtree(base)
    return seed, problems, base


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--binary', required=True, help='the dorik program')
    parser.add_argument('--count', type=int, default=300, help='number of boards')
    parser.add_argument('--first', type=int, default=1, help='first seed')
    parser.add_argument('--seed', type=int, action='append', help='run only this seed (repeatable)')
    parser.add_argument('--keep', action='store_true', help='keep the board folders')
    parser.add_argument('--jobs', type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument('--work', help='folder for the boards (default: a new temporary folder)')
    parser.add_argument('--quiet', action='store_true', help='print only failing seeds')
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.stderr.write('no program at %s\n' % binary)
        return 2
    seeds = args.seed if args.seed else list(range(args.first, args.first + args.count))
    work = args.work or tempfile.mkdtemp(prefix='dorikref')
    os.makedirs(work, exist_ok=True)
    jobs = [(seed, binary, work, args.keep) for seed in seeds]
    failed = []
    if args.jobs > 1 and len(jobs) > 1:
        with multiprocessing.Pool(args.jobs) as pool:
            results = pool.imap(CompareSeed, jobs)
            for seed, problems, base in results:
                if problems:
                    failed.append(seed)
                    print('seed %d: %d difference(s), boards in %s' % (seed, len(problems), base))
                    for p in problems[:10]:
                        print('  ' + p)
    else:
        for job in jobs:
            seed, problems, base = CompareSeed(job)
            if problems:
                failed.append(seed)
                print('seed %d: %d difference(s), boards in %s' % (seed, len(problems), base))
                for p in problems[:10]:
                    print('  ' + p)
    if not args.keep and not failed and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    print('%d passed, %d failed' % (len(seeds) - len(failed), len(failed)))
    if failed:
        print('failing seeds: ' + ' '.join(str(s) for s in failed))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
