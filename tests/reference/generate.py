#!/usr/bin/env python3
"""Builds a random small board folder from a seed.

The board holds DORIK.CNF, CNAMES.DRK, CONF.DRK, directory tables, listing
files and header texts, with the oddities a real board shows: flags in
either case or garbage, colour values beyond one hexadecimal digit, shared
Main Board listings, missing files, partial records, CR-only and LF-only
listings, listings with LF lines appended to CR LF lines, NUL bytes (also
between CR and LF), end-of-file marks, old banners, listings whose name has
an extension (their backup name is no valid name), drive-letter paths
(drive C is the board folder itself), unusable list paths, large bodies.

Usage: generate.py SEED FOLDER     (TZ should be the zone of the later run)
"""

import os
import random
import struct
import sys
import time

SUBFOLDERS = ['LISTS', 'lists2', 'Tbl']


def Pad(text, width, fill=b' '):
    text = text[:width]
    return text + fill * (width - len(text))


def Ascii(text):
    return text.encode('latin-1')


class Board:
    def __init__(self, seed, folder):
        self.Rng = random.Random(seed)
        self.Seed = seed
        self.Folder = folder
        self.Files = {}        # host relative path -> bytes
        self.Times = {}        # host relative path -> mtime (seconds)
        self.ListingNames = 0
        self.ChangeDetection = False
        self.MainPaths = []    # 30-byte listing fields of conference 1
        self.UsedHostNames = set()
        self.ReservedUpper = set()

    # -- names ---------------------------------------------------------------
    def NewHostName(self, stem, extension=''):
        """A fresh host file name (relative path) in some folder, in some case."""
        r = self.Rng
        while True:
            self.ListingNames += 1
            base = '%s%d' % (stem, self.ListingNames)
            if r.random() < 0.03:
                base = 'LONGNAME' + base      # longer than eight characters
            if extension:
                base += '.' + extension
            style = r.random()
            if style < 0.6:
                host = base.upper()
            elif style < 0.85:
                host = base.lower()
            else:
                host = base.capitalize()
            folder = r.choice(['', '', 'LISTS', 'lists2', 'Tbl'])
            rel = folder + '/' + host if folder else host
            key = rel.upper()
            if key not in self.UsedHostNames and key not in self.ReservedUpper:
                self.UsedHostNames.add(key)
                return rel

    def DosSpelling(self, rel):
        """A DOS name for an existing host path, in one of several forms."""
        r = self.Rng
        parts = rel.split('/')

        def Case(p):
            c = r.random()
            if c < 0.5:
                return p.upper()
            if c < 0.7:
                return p.lower()
            if c < 0.85:
                return p
            return ''.join(ch.upper() if r.random() < 0.5 else ch.lower() for ch in p)

        parts = [Case(p) for p in parts]
        style = r.random()
        if style < 0.55:
            text = '\\'.join(parts)
        elif style < 0.8:
            text = r.choice(['C:', 'c:']) + '\\' + '\\'.join(parts)
        elif style < 0.88:
            text = '.\\' + '\\'.join(parts)
        elif style < 0.95 and len(parts) > 1:
            text = parts[0] + '\\.\\' + '\\'.join(parts[1:])
        else:
            other = r.choice(SUBFOLDERS)
            text = Case(other) + '\\..\\' + '\\'.join(parts)
        return text

    # -- files ---------------------------------------------------------------
    def Put(self, rel, data, mtime=None):
        # One host entry per name whatever its case: the board names files
        # without regard to case.
        for other in list(self.Files.keys()):
            if other.upper() == rel.upper():
                del self.Files[other]
                del self.Times[other]
        self.Files[rel] = data
        if mtime is None:
            mtime = self.RandomTime()
        self.Times[rel] = mtime

    def RandomTime(self):
        # Somewhere in 2021 to 2024, local time of the run's zone.
        return self.Rng.randint(1609500000, 1735000000)

    # -- listing text --------------------------------------------------------
    def EntryLine(self):
        r = self.Rng
        first = r.random()
        if first < 0.75:
            name = r.choice('ABCDEFGHIJKLMNOPQRSTUVWXY0123456789') + ''.join(
                r.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-') for _ in range(r.randint(0, 7)))
            if r.random() < 0.6:
                name += '.' + ''.join(r.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZ') for _ in range(3))
        elif first < 0.82:
            name = r.choice('abcdefghijklmnopqrstuvwxy') + 'file.zip'
        elif first < 0.87:
            name = '0' + 'STARTS.ZIP'
        else:
            name = r.choice(['z', ' ', '-', '~', '{', '\xb3', '\xcd', '@', '/', ':', 'zz.zip', '|',
                             '\x7f', '@x0F', '@Y', 'y', '\t'])
            name += 'NAME.ZIP'
        name = name[:12]
        if r.random() < 0.02:
            # A name that fills column 13, with a digit there: no part of the size.
            name = (name + 'X' * 12)[:12] + r.choice('0123456789 ')
        s = r.random()
        if s < 0.7:
            size = str(r.randint(0, 999999))
        elif s < 0.76:
            size = str(r.randint(1000000, 9999999))
        elif s < 0.78:
            size = str(r.randint(10000000, 99999999))
        elif s < 0.82:
            size = ''
        elif s < 0.823:
            # Beyond the 64-bit range (the run ends with Overflow, alone or
            # added up), or big but within it: two of these in one conference
            # bring its kilobyte total beyond 2**53.
            size = r.choice(['9E99', '9E999', '-9E99', '1E17', '-1E17', '9E15', '2E16', '9E18', '5E18',
                             '-9E18'])
        else:
            size = r.choice(['1234.5', '1E3', '&H1F', '-12', '1 2 3', '2.5', '0.5', '3.5',
                             '9E9', '1D4', '&17', '&O17', '+77', '.', '-', 'ABC', '12AB', '1e2',
                             '\t42', '1.5E2'])
        if r.random() < 0.03:
            size = self.FieldNoise(r.choice([6, 8]))
        d = r.random()
        if d < 0.03:
            date = self.FieldNoise(8)
        elif d < 0.72:
            date = '%02d-%02d-%02d' % (r.randint(1, 12), r.randint(1, 28), r.randint(0, 99))
        else:
            date = r.choice(['DELETED ', 'DELETED ', 'OFF-LINE', 'OFF-LINE', '00-00-00', 'deleted ',
                             'Off-Line', '12/31/91', '0.5     ', '-3      ', '        ', 'DELETEDX',
                             '  1-1-91', '1 2-3-45', '&H10    ', '1E2     ', '+5      ', ' OFF-LIN',
                             'OFF-LINX', '0', '9', 'DELETE', '12-31-91'])
        desc = r.choice(['A useful program', 'Game of the year', 'Utility v2.1 (shareware)',
                         'Text file about things', 'Picture', '', 'Dox & more \xe9\xe0',
                         'Very long description ' * r.randint(1, 4)])
        line = name.ljust(13) + size.rjust(8)[-8:] + '  ' + date
        if r.random() < 0.05:
            # The line ends inside the state field.
            return line[:r.randint(0, len(line))]
        return line + '  ' + desc

    def FieldNoise(self, width):
        """A field of the characters that numbers are read from."""
        r = self.Rng
        alphabet = '0123456789012345+-.EeDd&HhOo  \tABF7'
        text = ''.join(r.choice(alphabet) for _ in range(width))
        if r.random() < 0.3:
            text = r.choice(['&H', '&h', '&O', '&', ' &H', '1E', '-', '+.', '1D-']) + text
        return text[:width]

    def OtherLine(self):
        r = self.Rng
        k = r.random()
        if k < 0.35:
            return ' ' * 31 + '| ' + r.choice(['continued description', 'more text', 'by someone'])
        if k < 0.5:
            return ''
        if k < 0.58:
            return '@X0F' + 'COLOURED LINE'.ljust(19) + '01-01-92  description'
        if k < 0.64:
            return '-' * r.randint(1, 79)
        if k < 0.7:
            return '\t' + 'tabbed text'
        if k < 0.76:
            return ' ' + 'x' * r.randint(0, 2000)
        if k < 0.82:
            return 'zebra.zip       1234  01-01-92  z is not an entry'
        if k < 0.87:
            return '\xc9' + '\xcd' * 77 + '\xbb'
        if k < 0.92:
            return 'SHORT LINE'
        return ''.join(chr(r.randint(32, 255)) for _ in range(r.randint(1, 60)))

    def OldBanner(self, stamp=None, long_codes=False):
        r = self.Rng

        def Code():
            if long_codes:
                return '@X%X%X' % (r.randint(16, 255), r.randint(0, 15))
            return '@X%X%X' % (r.randint(0, 15), r.randint(0, 15))

        f = Code()
        t = Code()
        lines = []
        lines.append(f + '\xc9' + '\xcd' * 77 + '\xbb')
        lines.append(f + '\xba' + ' ' * 30 + t + 'OLD BOARD NAME' + f + ' ' * 33 + '\xba')
        lines.append(f + '\xc7' + '\xc4' * 77 + '\xb6')
        lines.append(f + '\xba' + '\xc4' * 30 + t + 'Old description' + f + '\xc4' * 32 + '\xba')
        lines.append(f + '\xc7' + '\xc4' * 77 + '\xb6')
        if stamp is None and r.random() < 0.08:
            # Fields that are no plain numbers.
            stamp = '%s-%s-%s at %s:%s:%s' % (
                r.choice(['01', '.5', '1.', '-1', 'AB', '  ', '9E']), r.choice(['15', '2.', ' 1']),
                r.choice(['1992', '1E5 ', '3E4 ', '-4E4', '9E99', '2E9 ', '  92', '&H1F']),
                r.choice(['13', '2.', '24', '9E']), r.choice(['45', '.5']), r.choice(['07', '1 ']))
        if stamp is None:
            stamp = '%02d-%02d-%04d at %02d:%02d:%02d' % (
                r.randint(1, 12), r.randint(1, 28), r.randint(1990, 2024),
                r.randint(0, 23), r.randint(0, 59), r.randint(0, 59))
        lines.append(f + '\xba' + ' ' * 18 + t + 'Last Updated on: ' + stamp + ' ' * 20 + f + '\xba')
        lines.append(f + '\xc7' + '\xc4' * 77 + '\xb6')
        lines.append(f + '\xba' + ' ' * 20 + t + 'ONLINE' + ' ' * 13 + 'OFF-LINE' + ' ' * 14 + 'DELETED' +
                     f + ' ' * 9 + '\xba')
        lines.append(f + '\xba' + t + ' Total Files:' + f + t + '%13d        %13d        %13d        ' % (
            r.randint(0, 99), r.randint(0, 9), r.randint(0, 9)) + f + ' \xba')
        lines.append(f + '\xba' + t + ' Total Bytes:' + f + t + '%13d        %13d        %13d        ' % (
            r.randint(0, 99999), r.randint(0, 9), r.randint(0, 9)) + f + ' \xba')
        lines.append(f + '\xcc' + '\xcd' * 11 + '\xcb' + '\xcd' * 8 + '\xcb' + '\xcd' * 9 + '\xcb' +
                     '\xcd' * 46 + '\xb9')
        lines.append(f + '\xba' + t + '    FILE   ' + f + '\xba' + t + ' LENGTH' + f + ' \xba' + t +
                     '  DATE  ' + f + ' \xba ' + t + '  DESCRIPTION                 DORIK v:3.0   ' +
                     f + ' \xba')
        lines.append(f + '\xc8' + '\xcd' * 11 + '\xca' + '\xcd' * 8 + '\xca' + '\xcd' * 9 + '\xca' +
                     '\xcd' * 46 + '\xbc')
        return lines

    def ListingBytes(self, allow_stamp=True):
        """Returns (bytes, mtime or None)."""
        r = self.Rng
        k = r.random()
        if k < 0.04:
            return b'', None
        if k < 0.06:
            return r.choice([b'\x1a', b'\x1a\r\nABC.ZIP     1000  01-01-92  after eof\r\n', b'\r\n',
                             b'\x00\x00', b'\n\n']), None
        lines = []
        mtime = None
        if r.random() < 0.45:
            stamp = None
            long_codes = r.random() < 0.1
            if allow_stamp and self.ChangeDetection and r.random() < 0.75:
                mtime = self.RandomTime()
                delta = r.choice([0, 0, 0, 1, -1, 5, -5, 14, -14, 15, -15, 16, -16, 17, -30, 60,
                                  86400, -86400, 3600, 0])
                t = time.localtime(mtime + delta)
                stamp = '%02d-%02d-%04d at %02d:%02d:%02d' % (
                    t.tm_mon, t.tm_mday, t.tm_year, t.tm_hour, t.tm_min, t.tm_sec)
            banner = self.OldBanner(stamp, long_codes)
            if r.random() < 0.1:
                banner = banner[:r.randint(0, len(banner))]
            lines += banner
        if r.random() < 0.2:
            lines += [self.OtherLine() for _ in range(r.randint(1, 4))]
        big = r.random() < 0.04
        count = r.randint(600, 1300) if big else r.randint(0, 30)
        for _ in range(count):
            if r.random() < 0.6:
                lines.append(self.EntryLine())
            else:
                lines.append(self.OtherLine())
        data = [Ascii(line) for line in lines]
        # NUL bytes inside lines
        for i in range(len(data)):
            if r.random() < 0.02 and data[i]:
                p = r.randint(0, len(data[i]))
                data[i] = data[i][:p] + b'\x00' * r.randint(1, 3) + data[i][p:]
        e = r.random()
        if e < 0.6:
            ends = [b'\r\n'] * len(data)
        elif e < 0.68:
            # Lines appended with a host tool to a file of CR LF lines.
            kept = r.randint(0, len(data))
            ends = [b'\r\n'] * kept + [b'\n'] * (len(data) - kept)
        elif e < 0.8:
            ends = [b'\n'] * len(data)
        elif e < 0.88:
            ends = [b'\r'] * len(data)
        else:
            ends = [r.choice([b'\r\n', b'\n', b'\r', b'\r\n', b'\r\x00\n', b'\n\r']) for _ in data]
        out = b''
        for line, end in zip(data, ends):
            out += line + end
        if data and r.random() < 0.2:
            out = out[:-len(ends[-1])]
        if r.random() < 0.01 and out:
            out += b'\r'
        z = r.random()
        if z < 0.06:
            out += b'\x1a'
        elif z < 0.08:
            out += b'\x1a' + Ascii(self.EntryLine()) + b'\r\n'
        elif z < 0.1 and out:
            p = r.randint(0, len(out))
            out = out[:p] + b'\x1a' + out[p:]
        return out, mtime

    def TextFile(self):
        """Bytes of a header text (DIRHEAD, TITLE, per-directory, ALLFILES.DRK)."""
        r = self.Rng
        k = r.random()
        if k < 0.08:
            return b''
        if k < 0.11:
            return b'\x1a'
        lines = []
        for _ in range(r.randint(1, 5)):
            c = r.random()
            if c < 0.5:
                lines.append(r.choice(['Welcome to the file area', '@X1FColoured header line',
                                       '   indented', '', '\xb0\xb1\xb2 art \xdb']))
            elif c < 0.6:
                lines.append(self.EntryLine())   # taken as the start of the body later
            elif c < 0.65:
                lines.append(' ' * 23 + '    Last Updated on: 01-15-1992 at 13:45:07' + ' ' * 20)
            else:
                lines.append(self.OtherLine())
        end = r.choice([b'\r\n', b'\r\n', b'\r\n', b'\n', b'\r'])
        out = end.join(Ascii(l) for l in lines)
        if r.random() < 0.7:
            out += end
        if r.random() < 0.1:
            out += b'\x1a'
        return out

    # -- tables --------------------------------------------------------------
    def Flag(self, weights):
        r = self.Rng
        choices = list(weights.keys())
        return r.choices(choices, [weights[c] for c in choices])[0]

    def Build(self):
        r = self.Rng
        os.makedirs(self.Folder, exist_ok=True)
        for sub in SUBFOLDERS:
            os.makedirs(os.path.join(self.Folder, sub), exist_ok=True)
        self.ReservedUpper = {'DORIK.CNF', 'CNAMES.DRK', 'CONF.DRK', 'ALLFILES.TXT', 'ALLFILES.DRK',
                              'DIRHEAD', 'TITLE'}

        on = {b'Y': 6, b'y': 2, b'N': 1, b'n': 1, b' ': 1, b'\x00': 1, b'X': 1}
        off = {b'Y': 2, b'y': 1, b'N': 3, b'n': 2, b' ': 2, b'\x00': 1, b'1': 1}
        summary = self.Flag(on)
        conflist = self.Flag(on)
        title = self.Flag(on)
        recent = self.Flag({b'Y': 3, b' ': 2, b'N': 2, b'n': 1, b'y': 1, b'\x00': 1, b'Q': 1})
        private = self.Flag({b'Y': 3, b' ': 2, b'N': 2, b'n': 1, b'y': 1, b'\x00': 1, b'Q': 1})
        change = self.Flag({b'Y': 3, b'y': 1, b'N': 3, b' ': 1, b'n': 1})
        master = self.Flag(on)
        keep = self.Flag({b'N': 3, b'n': 1, b'Y': 3, b' ': 1, b'K': 1})
        self.ChangeDetection = change in (b'Y', b'y')

        board = r.choice(['The Test Board', '  Leading Blanks BBS', 'X' * 40, '', 'Dark Realm \xb2\xb2',
                          'A', 'Board of thirty-one characters.', 'Board of thirty-two characters..',
                          'Board of thirty-three characters.', '\x00\x00NUL start'])
        summarypath = r.choice(['SUMMARY.TXT', 'summary.lst', 'C:\\LISTS\\SUMM.TXT', 'lists2\\Summ',
                                'Tbl\\..\\SUMALL.TXT', 'c:\\summ2.txt'])
        if r.random() < 0.04:
            summarypath = r.choice(['', 'NODIR\\S.TXT', 'S<1>.TXT', 'A.B.C', 'ALLFILES.TXT', 'Q:\\S.TXT',
                                    'LISTS', 'CONF.DRK', 'CNAMES.DRK', 'DORIK.CNF'])
        cnf = bytearray(214)
        cnf[0:40] = Pad(Ascii(board), 40)
        for i in range(40, 106):
            cnf[i] = r.choice([0, 32, r.randint(0, 255)])
        cnf[106] = summary[0]
        cnf[107:147] = Pad(Ascii(summarypath), 40)
        for i, flag in enumerate([conflist, title, recent, private, change, master, keep]):
            cnf[147 + i] = flag[0]
        for k in range(15):
            pair = []
            for _ in range(2):
                c = r.random()
                if c < 0.85:
                    pair.append(r.randint(0, 15))
                elif c < 0.97:
                    pair.append(r.randint(16, 300))
                else:
                    pair.append(0xFFFF)
            struct.pack_into('<HH', cnf, 154 + 4 * k, pair[0], pair[1])
        cnfbytes = bytes(cnf)
        c = r.random()
        if c < 0.03:
            cnfbytes = None
        elif c < 0.07:
            cnfbytes = cnfbytes[:r.randint(0, 213)]
        elif c < 0.1:
            cnfbytes = cnfbytes + b'TRAILING GARBAGE'
        if cnfbytes is not None:
            self.Put(r.choice(['DORIK.CNF', 'DORIK.CNF', 'dorik.cnf']), cnfbytes)

        # Conferences
        count = r.randint(1, 5) if r.random() < 0.9 else r.randint(10, 14)
        names = ['Main Board', 'Main Board', 'MAIN BOARD', 'Games', '  Spaced', 'Utilities',
                 'Amiga Stuff12', '', 'Windows', 'X' * 13, 'Main Board   ', 'Sys\xb0p']
        cnames = b''
        conflists = []
        for number in range(1, count + 1):
            name = r.choice(names) if number > 1 or r.random() < 0.4 else 'Main Board'
            recentpath = self.ListingPathFor(number, 28, 'RECENT')
            privatepath = self.ListingPathFor(number, 28, 'PRIV')
            if r.random() < 0.02:
                privatepath = recentpath                 # one listing for both uploads
            listpath = r.choice(['CONF%d.LST' % number, 'lists2\\conf%d.txt' % number,
                                 'C:\\LISTS\\CL%d' % number, 'CONFLIST.TXT'])
            if r.random() < 0.06:
                listpath = r.choice(['', 'NODIR\\C.LST', 'BAD<1>.LST', 'A.B.C', 'Q:\\X.LST', 'LISTS',
                                     'ALLFILES.TXT', summarypath, 'CNAMES.DRK', 'CONF.DRK'])
            conflists.append(listpath)
            tablepath = self.DirectoryTable(number, [summarypath, listpath])
            if r.random() < 0.01 and len(tablepath) <= 28:
                listpath = tablepath.decode('latin-1')   # the list replaces its own table
            namefield = Pad(Ascii(name), 13, b'\x00' if r.random() < 0.05 else b' ')
            record = (namefield + Pad(recentpath, 28) + Pad(privatepath, 28) +
                      Pad(Ascii(listpath), 28) + Pad(tablepath, 32))
            cnames += record
        c = r.random()
        if c < 0.03:
            cnames = None
        elif c < 0.1:
            cnames = cnames[:len(cnames) - r.randint(1, 128)]
        if cnames is not None:
            self.Put(r.choice(['CNAMES.DRK', 'CNAMES.DRK', 'cnames.drk']), cnames)
        conf = b''
        for number in range(1, count + r.randint(0, 2) + 1):
            conf += r.choices([b'X', b'x', b' ', b'Y', b'\x00'], [12, 1, 1, 1, 1])[0]
        c = r.random()
        if c < 0.03:
            conf = None
        elif c < 0.05:
            conf = b''
        if conf is not None:
            self.Put(r.choice(['CONF.DRK', 'CONF.DRK', 'Conf.Drk']), conf)

        # Header texts
        if r.random() < 0.03:
            os.makedirs(os.path.join(self.Folder, r.choice(['TITLE', 'DIRHEAD', 'ALLFILES.DRK', '01', '02'])),
                        exist_ok=True)
        if r.random() < 0.5:
            self.Put(r.choice(['DIRHEAD', 'DIRHEAD', 'dirhead']), self.TextFile())
        if r.random() < 0.5:
            self.Put(r.choice(['TITLE', 'TITLE', 'Title']), self.TextFile())
        if r.random() < 0.5:
            self.Put(r.choice(['ALLFILES.DRK', 'allfiles.drk']), self.TextFile())
        if r.random() < 0.2:
            self.Put(r.choice(['ALLFILES.TXT', 'allfiles.txt']), b'old master list\r\n')
        for number in range(1, count + 1):
            for dirnumber in list(range(1, 8)) + [1000, 1001]:
                if r.random() < 0.15:
                    self.Put('%d%d' % (number - 1, dirnumber), self.TextFile())
        # Old conference lists stay untouched when their conference is skipped
        for listpath in conflists:
            if r.random() < 0.2 and listpath.upper().startswith('CONF'):
                self.Put(r.choice([listpath, listpath.lower()]), b'old conference list\r\n')
        self.Write()

    def ListingPathFor(self, number, width, stem):
        """The DOS name (bytes) of a new listing file; the file is usually made."""
        r = self.Rng
        c = r.random()
        if c < 0.05:
            return Ascii(r.choice(['BAD*NAME', 'D:\\X\\Y', 'NODIR\\LIST', 'LISTS', '', 'A"B']))
        if number > 1 and self.MainPaths and c < 0.12 and width == 28:
            # An upload listing that names a Main Board listing: never treated as shared.
            p = r.choice(self.MainPaths).rstrip(b' ')
            if len(p) <= 28:
                return p
        extension = 'LST' if r.random() < 0.08 else ''
        rel = self.NewHostName(stem, extension)
        dos = self.DosSpelling(rel)
        if len(dos) > width:
            dos = rel.replace('/', '\\')
        if not extension and r.random() < 0.03 and len(dos) < width:
            dos += '.'                                  # empty extension
        if r.random() < 0.9:
            data, mtime = self.ListingBytes()
            self.Put(rel, data, mtime)
            if r.random() < 0.02 and not extension:
                os.makedirs(os.path.join(self.Folder, *(rel + '.BAK').split('/')), exist_ok=True)
            elif r.random() < 0.1:
                # An old backup beside it
                self.Put(rel + '.BAK' if not extension else rel + '.OLD', b'old backup\r\n')
        return Ascii(dos)

    def DirectoryTable(self, number, openlists):
        r = self.Rng
        c = r.random()
        if c < 0.1:
            return Ascii(r.choice(['MISSING.DRK', 'NODIR\\T.DRK', 'Tbl\\NONE%d' % number, '']))
        rel = self.NewHostName('DIRS')
        dos = self.DosSpelling(rel)
        if len(dos) > 32:
            dos = rel.replace('/', '\\')
        records = r.choice([0, 1, 2, 3, 3, 4, 5, 6]) if r.random() < 0.9 else r.randint(9, 15)
        # Now and then a table whose last directories are numbered above 1000
        # (the master list takes their entries too); the records before them
        # name no listing.
        wide = number == 1 and r.random() < 0.05
        if wide:
            records = r.randint(1001, 1003)
        table = b''
        for j in range(1, records + 1):
            k = r.random()
            if wide and j < 998:
                path = Pad(b'', 30)
            elif number > 1 and self.MainPaths and k < 0.2:
                path = r.choice(self.MainPaths)                       # shared, same field
            elif number > 1 and self.MainPaths and k < 0.27:
                path = bytes(ch + 32 if 65 <= ch <= 90 else (ch - 32 if 97 <= ch <= 122 else ch)
                             for ch in r.choice(self.MainPaths))      # case differs
            elif j > 1 and k < 0.32 and table:
                path = table[-96:-66]                                  # twice in one table
            elif r.random() < 0.01:
                # A list file that is open for writing while the listing is read.
                candidates = [p for p in openlists if p and '.' not in p.split('\\')[-1]]
                path = Pad(Ascii(r.choice(candidates)), 30) if candidates else Pad(b'NOLIST', 30)
            else:
                path = Pad(self.ListingPathFor(number, 30, 'DIR'), 30)
                if r.random() < 0.03:
                    path = path.rstrip(b' ')
                    path = path + b'\x00' * (30 - len(path))
            if number == 1 and not (wide and j < 998):
                self.MainPaths.append(path)
            description = r.choice(['Games and Puzzles', '', ' Leading blank', 'D' * 34,
                                    'Ten blanks at the end     ' + ' ' * 8, 'Utilities \xb3 DOS',
                                    'Thirty-one characters long here', 'Thirty-two characters long here.',
                                    'Thirty-three characters long here', 'Games \x1a and more',
                                    'Q\rA' + ' ' * 22 + '01-15-92', 'Two\r\nlines'])
            middle = bytes(r.choice([32, 0, r.randint(0, 255)]) for _ in range(30))
            tail = bytes(r.randint(0, 255) for _ in range(2))
            if r.random() < 0.01 and len(dos) <= 30 and not (wide and j < 998):
                path = Pad(Ascii(dos), 30)                             # the table itself
            descfield = Pad(Ascii(description), 34, b'\x00' if r.random() < 0.05 else b' ')
            table += Pad(path, 30) + middle + descfield + tail
        table += bytes(r.randint(0, 255) for _ in range(r.choice([0, 0, 0, 8, 50, 95])))
        self.Put(rel, table)
        return Ascii(dos)

    def Write(self):
        for rel, data in self.Files.items():
            path = os.path.join(self.Folder, *rel.split('/'))
            if os.path.isdir(path):
                continue
            with open(path, 'wb') as f:
                f.write(data)
            t = self.Times[rel]
            os.utime(path, (t, t))


def Generate(seed, folder):
    Board(seed, folder).Build()


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    Generate(int(sys.argv[1]), sys.argv[2])
