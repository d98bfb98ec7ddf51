#!/usr/bin/env python3
"""Second, independent implementation of a whole DORIK run.

Run it in a board folder, as the real program is run: it reads DORIK.CNF,
CNAMES.DRK, CONF.DRK, the directory tables, the listings and the header
texts of the current folder and writes the same files the program writes
(rewritten listings and their .BAK copies, conference lists, the summary
list, ALLFILES.TXT), byte for byte.  Standard output carries the plain
console form: "File Not found" and "ERROR ENCOUNTERED" as lines, the
closing line, or the fatal-error report (exit status 1).

It is written from the documented behaviour only, as a cross-check of the
C++ program; it uses the Python standard library and nothing else.

Host mapping of DOS names: trailing blanks dropped, backslashes separate
components, "." and ".." resolve, each component is matched against the
existing entries without regard to case (a new file takes its name upper
cased), a drive letter maps through DORIK_DRIVE_<LETTER>, relative names
start at the current folder.
"""

import math
import os
import re
import sys
import time

# ---------------------------------------------------------------------------
# Fatal errors


class FatalError(Exception):
    def __init__(self, message):
        Exception.__init__(self, message)
        self.message = message


class PathProblem(Exception):
    def __init__(self, message):
        Exception.__init__(self, message)
        self.message = message


# ---------------------------------------------------------------------------
# DOS names on the host

BAD_NAME_CHARS = set(b'*?"+,:;<=>[]|')


def DosUpper(data):
    return bytes(c - 32 if 97 <= c <= 122 else c for c in data)


def CurrentDriveRoot():
    current = os.path.realpath(os.getcwdb())
    best = None
    for letter in 'ABCDEFGHIJKLMNOPQRSTUVWXYZ':
        folder = os.environ.get('DORIK_DRIVE_' + letter)
        if not folder:
            continue
        real = os.path.realpath(os.fsencode(folder))
        if (current == real or current.startswith(real + b'/')) and (best is None or len(real) > len(best)):
            best = real
    return best if best is not None else current


def HostName(name):
    """Maps a DOS name (bytes) onto a host path (bytes).

    Returns (host path, exists as a regular file or directory).  Raises
    PathProblem with the run-time message for a name that names no place.
    """
    name = name.rstrip(b' ')
    if name == b'':
        raise PathProblem('Bad file name or number')
    drive = None
    rest = name
    if len(name) >= 2 and name[1:2] == b':' and (65 <= DosUpper(name[0:1])[0] <= 90):
        drive = DosUpper(name[0:1])
        rest = name[2:]
    for c in rest:
        if c < 32 or c in BAD_NAME_CHARS:
            raise PathProblem('Bad file name')
    parts = rest.split(b'\\')
    for p in parts:
        if p in (b'.', b'..'):
            continue
        if p.count(b'.') > 1:
            raise PathProblem('Bad file name')
    if drive is not None:
        root = os.environ.get('DORIK_DRIVE_' + drive.decode('ascii'))
        if root is None or root == '':
            raise PathProblem('Path not found')
        base = os.fsencode(root)
        if rest.startswith(b'\\'):
            parts = parts[1:]
    elif rest.startswith(b'\\'):
        # No drive named: the root of the current drive, the mapped folder
        # that holds the working directory, or the working directory itself.
        base = CurrentDriveRoot()
        parts = parts[1:]
    else:
        base = os.getcwdb()
    resolved = []
    for p in parts:
        if p == b'.' or p == b'':
            continue
        if p == b'..':
            if resolved:
                resolved.pop()
            continue
        if p.endswith(b'.'):
            p = p[:-1]          # an empty extension: DIR1. names DIR1
        resolved.append(p)
    if not resolved:
        raise PathProblem('Bad file name')
    current = base
    for index, p in enumerate(resolved):
        last = index == len(resolved) - 1
        try:
            entries = os.listdir(current)
        except OSError:
            raise PathProblem('Path not found')
        match = None
        if p in entries:
            match = p
        else:
            wanted = DosUpper(p)
            for e in sorted(entries):
                if DosUpper(e) == wanted:
                    match = e
                    break
        if last:
            if match is None:
                return os.path.join(current, DosUpper(p)), False
            return os.path.join(current, match), True
        if match is None or not os.path.isdir(os.path.join(current, match)):
            raise PathProblem('Path not found')
        current = os.path.join(current, match)
    raise PathProblem('Bad file name')


# ---------------------------------------------------------------------------
# Whole-file services


def FileExists(name):
    try:
        path, exists = HostName(name)
    except PathProblem:
        return False
    return exists and os.path.isfile(path)


def CopyFile(source, destination):
    """0 on success, non-zero on failure."""
    try:
        src, exists = HostName(source)
    except PathProblem:
        return 2
    if not exists or not os.path.isfile(src):
        return 2
    try:
        with open(src, 'rb') as f:
            data = f.read()
        stat = os.stat(src)
    except OSError:
        return 5
    try:
        dst, _ = HostName(destination)
    except PathProblem:
        return -1
    try:
        with open(dst, 'wb') as f:
            f.write(data)
    except OSError:
        return -1
    os.utime(dst, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    return 0


def DeleteFile(name):
    stripped = name
    if len(stripped) == 0 or len(stripped) > 64:
        return
    try:
        path, exists = HostName(name)
    except PathProblem:
        return
    if exists and os.path.isfile(path):
        try:
            os.unlink(path)
        except OSError:
            pass


def DosStamp(name):
    """(month, day, year, hour, minute, second) of the file, local time,
    seconds rounded down to an even number; month and hour -1 on failure."""
    try:
        path, exists = HostName(name)
    except PathProblem:
        return (-1, 0, 0, -1, 0, 0)
    if not exists or not os.path.isfile(path):
        return (-1, 0, 0, -1, 0, 0)
    t = time.localtime(os.stat(path).st_mtime_ns // 1000000000)
    return (t.tm_mon, t.tm_mday, t.tm_year, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)


# ---------------------------------------------------------------------------
# Channels


class OpenFileTable:
    def __init__(self):
        self.Channels = {}  # channel -> (host path, object)

    def IsOpen(self, path):
        real = os.path.realpath(path)
        for (p, _) in self.Channels.values():
            if os.path.realpath(p) == real:
                return True
        return False

    def Bind(self, channel, path, obj):
        if channel in self.Channels:
            raise FatalError('File already open')
        self.Channels[channel] = (path, obj)

    def Free(self, channel):
        entry = self.Channels.pop(channel, None)
        if entry is not None and hasattr(entry[1], 'close'):
            entry[1].close()

    def CloseAll(self):
        for channel in list(self.Channels.keys()):
            try:
                self.Free(channel)
            except OSError:
                pass

    def AbandonAll(self):
        """After a failure: a replacement not yet closed keeps the old text."""
        for channel in list(self.Channels.keys()):
            entry = self.Channels.pop(channel)
            if isinstance(entry[1], TextOutput):
                entry[1].abandon()
            elif hasattr(entry[1], 'close'):
                entry[1].close()


OpenFiles = OpenFileTable()


# A line ends at CR LF (bytes 0 between the two are dropped with them), at
# a lone CR or at a lone LF; bytes 0 from a CR to the end of the text go
# with the CR.
LINE_END = re.compile(b'\r\x00*\n|\r\x00*\Z|\r|\n')


def SplitTextLines(data):
    """The lines a text channel delivers from the bytes of a file: nothing
    from the first byte 26 on, bytes 0 dropped, and a last line without a
    line end is a line (even one of bytes 0 alone)."""
    end = data.find(b'\x1a')
    if end >= 0:
        data = data[:end]
    pieces = LINE_END.split(data)
    if pieces[-1] == b'':
        # The text ends with a line end (or is empty): no line follows it.
        pieces.pop()
    return [piece.replace(b'\x00', b'') for piece in pieces]


class TextInput:
    def __init__(self, path):
        with open(path, 'rb') as f:
            self.Data = f.read()
        self.Lines = SplitTextLines(self.Data)
        self.Next = 0

    def AtEnd(self):
        return self.Next >= len(self.Lines)

    def ReadLine(self):
        if self.Next >= len(self.Lines):
            raise FatalError('Input past end of file')
        line = self.Lines[self.Next]
        self.Next += 1
        return line

    def Length(self):
        return len(self.Data)

    def close(self):
        pass


class TextOutput:
    """A file replaced as a whole: until it is closed the file keeps its old
    text; closing puts the new text in place (and runs `commit`, which makes
    a listing's backup); a failure of the run before that leaves the old text."""

    def __init__(self, path, commit=None):
        self.Path = path
        self.Pending = []
        self.Commit = commit

    def Write(self, data):
        self.Pending.append(data)

    def EndLine(self):
        self.Write(b'\r\n')

    def Line(self, data):
        self.Write(data + b'\r\n')

    def close(self):
        if self.Commit is not None:
            self.Commit()
        with open(self.Path, 'wb') as f:
            f.write(b''.join(self.Pending))
        self.Pending = []

    def abandon(self):
        self.Pending = []


class RecordFile:
    """Records are read from the file as it stands at each read."""

    def __init__(self, path):
        self.File = open(path, 'rb', buffering=0)

    def Length(self):
        return os.fstat(self.File.fileno()).st_size

    def Read(self, number, length):
        if number < 1:
            raise FatalError('Bad record number')
        self.File.seek((number - 1) * length)
        piece = self.File.read(length)
        return piece + b'\x00' * (length - len(piece))

    def close(self):
        self.File.close()


def OpenInput(channel, name):
    if channel in OpenFiles.Channels:
        raise FatalError('File already open')
    try:
        path, exists = HostName(name)
    except PathProblem as p:
        raise FatalError(p.message)
    if not exists:
        raise FatalError('File not found')
    if os.path.isdir(path):
        raise FatalError('Path/File access error')
    obj = TextInput(path)
    OpenFiles.Bind(channel, path, obj)
    return obj


def OpenOutput(channel, name, commit=None):
    if channel in OpenFiles.Channels:
        raise FatalError('File already open')
    try:
        path, exists = HostName(name)
    except PathProblem as p:
        raise FatalError(p.message)
    if OpenFiles.IsOpen(path):
        raise FatalError('File already open')
    if exists and os.path.isdir(path):
        raise FatalError('Path/File access error')
    real = os.path.realpath(path)
    if os.path.exists(real) and not os.access(real, os.W_OK):
        raise FatalError('Path/File access error')
    if not os.path.isdir(os.path.dirname(real)):
        raise FatalError('Path not found')
    obj = TextOutput(real, commit)
    OpenFiles.Bind(channel, path, obj)
    return obj


def OpenRecord(channel, name):
    if channel in OpenFiles.Channels:
        raise FatalError('File already open')
    try:
        path, exists = HostName(name)
    except PathProblem as p:
        raise FatalError(p.message)
    if exists and os.path.isdir(path):
        raise FatalError('Path/File access error')
    if not exists:
        try:
            open(path, 'wb').close()
        except OSError:
            raise FatalError('Path/File access error')
    obj = RecordFile(path)
    OpenFiles.Bind(channel, path, obj)
    return obj


def Close(channel):
    OpenFiles.Free(channel)


# ---------------------------------------------------------------------------
# Value formatting

BLANKS = b' \t\r\n'


def ParseNumber(text):
    i = 0
    n = len(text)
    while i < n and text[i] in BLANKS:
        i += 1
    if i < n and text[i] == 0x26:  # '&'
        i += 1
        if i < n and text[i] in b'Hh':
            i += 1
            digits = b'0123456789ABCDEFabcdef'
            base = 16
        elif i < n and text[i] in b'Oo':
            i += 1
            digits = b'01234567'
            base = 8
        else:
            digits = b'01234567'
            base = 8
        value = 0
        while i < n and text[i] in digits:
            value = value * base + int(chr(text[i]), 16)
            i += 1
        return float(value)

    def SkipBlanks(k):
        while k < n and text[k] in BLANKS:
            k += 1
        return k

    out = ''
    i = SkipBlanks(i)
    if i < n and text[i] in b'+-':
        out += chr(text[i])
        i += 1
    mantissa = ''
    while True:
        i = SkipBlanks(i)
        if i < n and 48 <= text[i] <= 57:
            mantissa += chr(text[i])
            i += 1
        else:
            break
    fraction = ''
    if i < n and text[i] == 0x2E:
        i += 1
        while True:
            i = SkipBlanks(i)
            if i < n and 48 <= text[i] <= 57:
                fraction += chr(text[i])
                i += 1
            else:
                break
    exponent = ''
    if i < n and text[i] in b'EeDd':
        i += 1
        i = SkipBlanks(i)
        sign = ''
        if i < n and text[i] in b'+-':
            sign = chr(text[i])
            i += 1
        digits = ''
        while True:
            i = SkipBlanks(i)
            if i < n and 48 <= text[i] <= 57:
                digits += chr(text[i])
                i += 1
            else:
                break
        if digits:
            exponent = 'e' + sign + digits
    if mantissa == '' and fraction == '':
        return 0.0
    number = (mantissa or '0') + '.' + (fraction or '0') + exponent
    value = float(number)
    if out == '-':
        value = -value
    return value


def RoundHalfEven(value, bits=16):
    """Nearest whole number, halves to even, stored in a signed integer of
    `bits` bits; a value outside its range is the run-time error Overflow."""
    if not math.isfinite(value):
        raise FatalError('Overflow')
    whole = int(round(value))
    if whole < -(1 << (bits - 1)) or whole > (1 << (bits - 1)) - 1:
        raise FatalError('Overflow')
    return whole


def FloorWhole(value):
    return int(math.floor(value))


def FormatField(value, positions, grouping, literal):
    negative = value < 0
    magnitude = abs(value)
    if isinstance(magnitude, float):
        magnitude = int(math.floor(magnitude + 0.5))
    text = str(magnitude)
    if grouping:
        groups = []
        while len(text) > 3:
            groups.insert(0, text[-3:])
            text = text[:-3]
        groups.insert(0, text)
        text = ','.join(groups)
    if negative and magnitude != 0:
        text = '-' + text
    if len(text) <= positions:
        text = text.rjust(positions)
    else:
        text = '%' + text
    return text.encode('latin-1') + literal


def Mask4(v):
    return FormatField(v, 4, False, b'')


def Mask5(v):
    return FormatField(v, 5, False, b'')


def MaskBytes(v):
    return FormatField(v, 13, True, b' ')


def MaskPanel(v):
    return FormatField(v, 13, True, b' ' * 8)


def HexText(value):
    return ('%X' % (value & 0xFFFF)).encode('ascii')


def DateText():
    t = time.localtime(time.time())
    return ('%02d-%02d-%04d' % (t.tm_mon, t.tm_mday, t.tm_year)).encode('ascii')


def TimeText():
    now = time.time()
    t = time.localtime(now)
    hundredths = int((now - math.floor(now)) * 100)
    hour, minute, second = t.tm_hour, t.tm_min, t.tm_sec
    if hundredths >= 50:
        second += 1
        if second >= 60:
            second = 0
            minute += 1
            if minute >= 60:
                minute = 0
                hour += 1
    return ('%02d:%02d:%02d' % (hour, minute, second)).encode('ascii')


# ---------------------------------------------------------------------------
# Settings and tables


def UpperFlag(b):
    return b - 32 if 97 <= b <= 122 else b


class Settings:
    pass


def LoadSettings():
    table = OpenRecord(1, b'DORIK.CNF')
    stored = min(table.Length(), 214)
    record = table.Read(1, 214)
    Close(1)
    s = Settings()
    # The name of a file cut short ends with the file: the zero bytes the
    # rest of the record reads as are no part of it.
    s.BoardName = record[0:min(40, stored)].rstrip(b' ')
    s.SummaryListEnabled = UpperFlag(record[106])
    s.SummaryListPath = record[107:147]
    s.ConferenceListEnabled = UpperFlag(record[147])
    s.TitleFileEnabled = UpperFlag(record[148])
    s.RecentUploadsEnabled = UpperFlag(record[149])
    s.PrivateUploadsEnabled = UpperFlag(record[150])
    s.ChangeDetectionEnabled = UpperFlag(record[151])
    s.MasterListEnabled = UpperFlag(record[152])
    s.KeepBackups = UpperFlag(record[153])
    s.Codes = {}

    def Pair(offset):
        fg = record[offset] | (record[offset + 1] << 8)
        bg = record[offset + 2] | (record[offset + 3] << 8)
        return b'@X' + HexText(bg) + HexText(fg)

    for k in range(1, 9):
        s.Codes[k] = Pair(154 + 4 * (k - 1))
    for j in range(1, 8):
        s.Codes[12 + j] = Pair(186 + 4 * (j - 1))
    return s


Y = ord('Y')
N = ord('N')

# ---------------------------------------------------------------------------
# Listing line tests


def Columns(line, first, last):
    return line[first - 1:last]


def EntryStateOf(line):
    if Columns(line, 24, 30) == b'DELETED':
        return 2
    if Columns(line, 24, 31) == b'OFF-LINE':
        return 3
    if ParseNumber(Columns(line, 24, 31).lstrip(b' ')) >= 1:
        return 1
    return None


def IsEntry(line):
    if len(line) == 0:
        return False
    if not (48 <= line[0] <= 121):
        return False
    if line.startswith(b'@X'):
        return False
    return EntryStateOf(line) is not None


def IsStampLine(line):
    return Columns(line, 28, 39) == b'Last Updated'


# ---------------------------------------------------------------------------
# Banner blocks

V = b'\xba'
H2 = b'\xcd'
H1 = b'\xc4'


def CentredLine(title, fill, frame=b'', text=b''):
    length = len(title)
    x = (78 - length) / 2.0
    left = RoundHalfEven(x - 1)
    right = RoundHalfEven(78 - x - length)
    return frame + V + fill * left + text + title + frame + fill * right + V


def TopBorder(frame=b''):
    return frame + b'\xc9' + H2 * 77 + b'\xbb'


def RuleLine(frame=b''):
    return frame + b'\xc7' + H1 * 77 + b'\xb6'


def BottomBorder(frame=b''):
    return frame + b'\xc8' + H2 * 77 + b'\xbc'


def StampLine(frame=b'', text=b''):
    date = DateText()
    clock = TimeText()
    return (frame + V + b' ' * 18 + text + b'Last Updated on: ' + date + b' at ' + clock +
            b' ' * 20 + frame + V)


def CountPanel(tally, frame=b'', heading=b'', label=b'', numbers=b''):
    lines = []
    lines.append(frame + V + b' ' * 20 + heading + b'ONLINE' + b' ' * 13 + b'OFF-LINE' +
                 b' ' * 14 + b'DELETED' + frame + b' ' * 9 + V)
    counts = MaskPanel(int(tally.Count[1])) + MaskPanel(int(tally.Count[3])) + MaskPanel(int(tally.Count[2]))
    sums = MaskPanel(tally.Bytes[1]) + MaskPanel(tally.Bytes[3]) + MaskPanel(tally.Bytes[2])
    lines.append(frame + V + label + b' Total Files:' + frame + numbers + counts + frame + b' ' + V)
    lines.append(frame + V + label + b' Total Bytes:' + frame + numbers + sums + frame + b' ' + V)
    return lines


def ColumnHeading(frame=b'', text=b''):
    top = frame + b'\xcc' + H2 * 11 + b'\xcb' + H2 * 8 + b'\xcb' + H2 * 9 + b'\xcb' + H2 * 46 + b'\xb9'
    if frame == b'' and text == b'':
        middle = (V + b'    FILE   ' + V + b' LENGTH ' + V + b'  DATE   ' + V +
                  b'   DESCRIPTION                 ' + b'DORIK v:3.0   ' + b' ' + V)
    else:
        middle = (frame + V + text + b'    FILE   ' + frame + V + text + b' LENGTH' + frame + b' ' + V +
                  text + b'  DATE  ' + frame + b' ' + V + b' ' + text +
                  b'  DESCRIPTION                 ' + b'DORIK v:3.0   ' + frame + b' ' + V)
    bottom = frame + b'\xc8' + H2 * 11 + b'\xca' + H2 * 8 + b'\xca' + H2 * 9 + b'\xca' + H2 * 46 + b'\xbc'
    return [top, middle, bottom]


# ---------------------------------------------------------------------------
# The run


class Tally:
    def __init__(self):
        self.Count = [0.0] * 5
        self.Bytes = [0] * 5


def PathIdentity(path):
    """(device and inode, or None when missing; the path with links resolved)."""
    try:
        st = os.stat(path)
        ident = (st.st_dev, st.st_ino)
    except OSError:
        ident = None
    return ident, os.path.realpath(path)


def TableBytes(name):
    """The bytes of a table as it stands, without creating it."""
    try:
        path, exists = HostName(name)
    except PathProblem:
        return b''
    if not exists or not os.path.isfile(path):
        return b''
    with open(path, 'rb') as f:
        return f.read()


def OutputOverInput():
    """True when a list the run writes is a file the run reads (then the run
    is refused before anything is written)."""
    record = TableBytes(b'DORIK.CNF')[:214]
    record = record + b'\x00' * (214 - len(record))
    names = TableBytes(b'CNAMES.DRK')
    selection = TableBytes(b'CONF.DRK')
    flag = lambda at: UpperFlag(record[at])
    conferences = []
    for number in range(1, len(selection) + 1):
        if selection[number - 1:number] != b'X':
            continue
        rec = names[(number - 1) * 129:number * 129]
        rec = rec + b'\x00' * (129 - len(rec))
        if FileExists(rec[97:129]):
            conferences.append((number, rec))
    outputs = []
    if flag(147) == Y:
        outputs += [rec[69:97] for number, rec in conferences]
    if flag(106) == Y:
        outputs.append(record[107:147])
    if flag(152) == Y:
        outputs.append(b'ALLFILES.TXT')
    identities = []
    for name in outputs:
        try:
            identities.append(PathIdentity(HostName(name)[0]))
        except PathProblem:
            pass
    if not identities:
        return False
    inputs = [b'DORIK.CNF', b'CNAMES.DRK', b'CONF.DRK']
    if flag(152) == Y:
        inputs.append(b'ALLFILES.DRK')
    if flag(147) == Y:
        inputs.append(b'DIRHEAD')
    if flag(148) == Y:
        inputs.append(b'TITLE')
    for number, rec in conferences:
        inputs.append(rec[97:129])
        table = TableBytes(rec[97:129])
        for j in range(1, len(table) // 96 + 1):
            inputs.append(table[(j - 1) * 96:(j - 1) * 96 + 30])
            inputs.append(('%d%d' % (number - 1, j)).encode('ascii'))
        if flag(149) != N:
            inputs += [rec[13:41], ('%d1000' % (number - 1)).encode('ascii')]
        if flag(150) != N:
            inputs += [rec[41:69], ('%d1001' % (number - 1)).encode('ascii')]
    for name in inputs:
        try:
            ident, real = PathIdentity(HostName(name)[0])
        except PathProblem:
            continue
        for other, otherReal in identities:
            if (ident is not None and ident == other) or real == otherReal:
                return True
    return False


class Run:
    def Say(self, text):
        sys.stdout.write(text + '\n')

    # -- header texts copied line by line
    def CopyTextFile(self, channel, name, destination):
        source = OpenInput(channel, name)
        if source.Length() > 0:
            while not source.AtEnd():
                destination.Line(source.ReadLine())
        Close(channel)

    def Main(self):
        # Before anything is written: no list may be a file the run reads.
        if OutputOverInput():
            raise FatalError('Path/File access error')
        s = self.S = LoadSettings()
        self.Tally = Tally()
        self.Roster = []
        self.Summary = None
        self.Master = None
        if s.SummaryListEnabled == Y:
            self.Summary = OpenOutput(4, s.SummaryListPath)
            self.WriteSummaryHead()
        if s.MasterListEnabled == Y:
            self.Master = OpenOutput(6, b'ALLFILES.TXT')
            if FileExists(b'ALLFILES.DRK'):
                self.CopyTextFile(9, b'ALLFILES.DRK', self.Master)
        self.Names = OpenRecord(1, b'CNAMES.DRK')
        self.Selection = OpenRecord(2, b'CONF.DRK')
        count = self.Selection.Length()
        for number in range(1, count + 1):
            if self.Selection.Read(number, 1) == b'X':
                self.ConferencePass(number)
        Close(1)
        Close(2)
        Close(4)
        Close(6)
        self.Say(' Thank you for using DORIK v:3.0')

    # -- summary list
    def WriteSummaryHead(self):
        s = self.S
        f = s.Codes[13]
        out = self.Summary
        out.Line(TopBorder(f))
        out.Line(CentredLine(s.BoardName, b' ', f, s.Codes[14]))
        out.Line(RuleLine(f))
        out.Line(StampLine(f, s.Codes[16]))
        out.Line(BottomBorder(f))
        out.Line(b'')
        out.Line(s.Codes[19] + b' ' * 45 + b'Total Files      Total KBytes')

    def WriteSummaryHeading(self, name):
        text = name.rstrip(b' ')
        if text != b'Main Board':
            text += b' Conference'
        text = text.ljust(19, b' ')
        out = self.Summary
        out.Line(b'')
        out.Line(text)
        out.Line(b'-' * 19)
        out.Line(b'')

    # -- conference list
    def WriteConferenceHead(self, name):
        s = self.S
        out = self.ConfList
        if FileExists(b'DIRHEAD'):
            self.CopyTextFile(9, b'DIRHEAD', out)
        f = s.Codes[13]
        out.Line(TopBorder(f))
        out.Line(CentredLine(s.BoardName, b' ', f, s.Codes[14]))
        out.Line(RuleLine(f))
        out.Line(CentredLine(name.rstrip(b' ') + b' File Directory', H1, f, s.Codes[15]))
        out.Line(RuleLine(f))
        out.Line(StampLine(f, s.Codes[16]))
        out.Line(RuleLine(f))
        out.Line(f + V + b' ' * 5 + s.Codes[17] +
                 b'Directory Descriptions' + b' ' * 17 + b'Active Files' + b' ' * 8 + b'Total Bytes' +
                 f + b'  ' + V)
        out.Line(BottomBorder(f))
        out.Line(b' ')

    def DirectoryLine(self, number, description):
        s = self.S
        t = self.Tally
        return (s.Codes[18] + Mask4(number) + b') ' + description + s.Codes[19] + b' ' * 6 +
                Mask5(int(t.Count[1])) + b' ' * 9 + MaskBytes(t.Bytes[1]))

    def TotalsLine(self):
        s = self.S
        t = self.Tally
        return (s.Codes[18] + b'  ' + b'Total Files and Bytes' + b' ' * 13 + s.Codes[19] + b' ' * 10 +
                Mask5(int(t.Count[4])) + b'\x1e' * 9 + MaskBytes(t.Bytes[4]) + b'K')

    # -- the conference pass
    def ConferencePass(self, number):
        s = self.S
        record = self.Names.Read(number, 129)
        name = record[0:13]
        recent = record[13:41]
        private = record[41:69]
        listpath = record[69:97]
        tablepath = record[97:129]
        if not FileExists(tablepath):
            return
        self.ConfList = None
        if s.ConferenceListEnabled == Y:
            self.ConfList = OpenOutput(5, listpath)
            self.WriteConferenceHead(name)
        if s.SummaryListEnabled == Y:
            self.WriteSummaryHeading(name)
        if number == 1:
            table = OpenRecord(3, tablepath)
            for k in range(1, table.Length() // 96 + 1):
                self.Roster.append(table.Read(k, 96)[0:30])
            Close(3)
        table = OpenRecord(3, tablepath)
        count = table.Length() // 96
        for j in range(1, count + 1):
            rec = table.Read(j, 96)
            self.DirectoryStep('Regular', number, name, rec[0:30], rec[60:94], j, j)
        bare = name.rstrip(b' ')
        if s.RecentUploadsEnabled != N:
            self.DirectoryStep('Recent', number, name, recent,
                               (bare + b' Recent Uploads').ljust(34, b' '), 1000, count + 2)
        if self.ConfList is not None:
            self.ConfList.Line(b'')
        if s.SummaryListEnabled == Y:
            self.Summary.Line(b'')
        if self.ConfList is not None:
            self.ConfList.Line(self.TotalsLine())
        if s.SummaryListEnabled == Y:
            self.Summary.Line(self.TotalsLine())
        self.Tally.Count[4] = 0.0
        self.Tally.Bytes[4] = 0
        if s.PrivateUploadsEnabled != N:
            self.DirectoryStep('Private', number, name, private,
                               (bare + b' Private Uploads').ljust(34, b' '), 1001, None)
        Close(3)
        Close(5)
        self.ConfList = None

    # -- the directory step
    def DirectoryStep(self, kind, conference, confname, path, description, dirnumber, listnumber):
        s = self.S
        status = 'Regenerate'
        if kind == 'Regular' and conference > 1 and path in self.Roster:
            status = 'Shared'
        if not FileExists(path):
            return
        if s.ChangeDetectionEnabled == Y and status == 'Regenerate':
            status = self.CheckListingChanged(path)
        if kind != 'Regular' and status == 'Unchanged':
            return
        backup = path.rstrip(b' ') + b'.BAK'
        commit = None
        if status == 'Regenerate':
            commit = self.PrepareBackup(path, backup)
            if commit is None:
                self.Say('File Not found')
                self.Say('ERROR ENCOUNTERED')
                status = 'Unchanged'
        self.CountEntries(path)
        listing = None
        if status == 'Regenerate':
            listing = self.WriteHeaderTexts(path, conference, dirnumber, commit)
            self.WriteListingBanner(listing, description)
        if s.MasterListEnabled == Y and status != 'Shared' and kind != 'Private':
            self.WriteMasterBanner(description)
        self.CopyListingBody(path, backup, listing, status, kind)
        if kind != 'Private' and s.ConferenceListEnabled == Y:
            line = self.DirectoryLine(listnumber, description)
            self.ConfList.Line(line)
            if s.SummaryListEnabled == Y:
                self.Summary.Line(line)
        t = self.Tally
        if kind != 'Private':
            t.Count[4] += t.Count[1]
            t.Bytes[4] += FloorWhole(float(t.Bytes[1]) / 1024.0)
        for k in (1, 2, 3):
            t.Count[k] = 0.0
            t.Bytes[k] = 0

    def CheckListingChanged(self, path):
        month, day, year, hour, minute, second = DosStamp(path)
        if hour == -1:
            minute = 0
            second = 0
        source = OpenInput(7, path)
        stamp = None
        if source.Length() > 0:
            while not source.AtEnd():
                line = source.ReadLine()
                if IsStampLine(line):
                    stamp = line
                    break
        Close(7)
        if stamp is None:
            return 'Regenerate'

        def Field(a, b):
            return RoundHalfEven(ParseNumber(Columns(stamp, a, b)))

        smonth, sday, syear = Field(45, 46), Field(48, 49), Field(51, 54)
        shour, sminute, ssecond = Field(59, 60), Field(62, 63), Field(65, 66)
        filetime = 3600 * hour + 60 * minute + second
        stamptime = 3600 * shour + 60 * sminute + ssecond
        answer = 'Unchanged'
        if filetime - stamptime > 15:
            answer = 'Regenerate'
        if stamptime - filetime > 15:
            answer = 'Regenerate'
        if smonth != month or sday != day or syear != year:
            answer = 'Regenerate'
        return answer

    def CountEntries(self, path):
        source = OpenInput(7, path)
        t = self.Tally
        if source.Length() > 0:
            while not source.AtEnd():
                line = source.ReadLine()
                if IsEntry(line):
                    k = EntryStateOf(line)
                    t.Count[k] += 1
                    t.Bytes[k] = RoundHalfEven(float(t.Bytes[k]) + ParseNumber(Columns(line, 14, 21)), 64)
        Close(7)

    def PrepareBackup(self, path, backup):
        """What the listing's rewrite does with the old file when it
        replaces it, or None when no backup can be made (then nothing is
        rewritten): the old text becomes the backup, with its time stamp,
        under the backup's name as it stands; without backups kept, the
        backup is removed."""
        try:
            source, exists = HostName(path)
            target, _ = HostName(backup)
        except PathProblem:
            return None
        if not exists or not os.path.isfile(source) or not os.access(source, os.R_OK):
            return None
        if os.path.isdir(target):
            return None
        for folder in (os.path.dirname(os.path.realpath(source)), os.path.dirname(target)):
            if not os.access(folder, os.W_OK | os.X_OK):
                return None
        keep = self.S.KeepBackups != N
        real = os.path.realpath(source)

        def Commit():
            if os.path.lexists(target) and not os.path.isdir(target):
                os.unlink(target)
            if keep:
                stat = os.stat(real)
                with open(real, 'rb') as f:
                    data = f.read()
                with open(target, 'wb') as f:
                    f.write(data)
                os.utime(target, ns=(stat.st_atime_ns, stat.st_mtime_ns))
        return Commit

    def WriteHeaderTexts(self, path, conference, dirnumber, commit):
        s = self.S
        listing = OpenOutput(7, path, commit)
        header = ('%d%d' % (conference - 1, dirnumber)).encode('ascii')
        if FileExists(header):
            self.CopyTextFile(8, header, listing)
        if s.TitleFileEnabled == Y and FileExists(b'TITLE'):
            self.CopyTextFile(8, b'TITLE', listing)
        return listing

    def WriteListingBanner(self, listing, description):
        s = self.S
        c = s.Codes
        f = c[1]
        # In a listing's banner a byte 26, CR or LF of the board name or the
        # description is written as a blank, so the next reading of the
        # listing finds the same body.
        def Safe(text):
            return bytes(32 if b in (26, 13, 10) else b for b in text)
        listing.Line(TopBorder(f))
        listing.Line(CentredLine(Safe(s.BoardName), b' ', f, c[2]))
        listing.Line(RuleLine(f))
        listing.Line(CentredLine(Safe(description.rstrip(b' ')), H1, f, c[3]))
        listing.Line(RuleLine(f))
        listing.Line(StampLine(f, c[4]))
        listing.Line(RuleLine(f))
        for line in CountPanel(self.Tally, f, c[5], c[6], c[7]):
            listing.Line(line)
        for line in ColumnHeading(f, c[8]):
            listing.Line(line)

    def WriteMasterBanner(self, description):
        out = self.Master
        out.Line(TopBorder())
        out.Line(CentredLine(description.rstrip(b' '), H1))
        out.Line(RuleLine())
        for line in CountPanel(self.Tally):
            out.Line(line)
        for line in ColumnHeading():
            out.Line(line)

    def CopyListingBody(self, path, backup, listing, status, kind):
        s = self.S
        source = OpenInput(8, path)
        # Every directory's entries follow its banner in the master list,
        # those of a directory numbered above 1000 too; only Private Uploads
        # is never listed there.
        toMaster = s.MasterListEnabled == Y and status in ('Unchanged', 'Regenerate') and kind != 'Private'
        toListing = status == 'Regenerate'

        def Put(line):
            if toMaster:
                self.Master.Line(line)
            if toListing:
                listing.Line(line)

        first = None
        while not source.AtEnd():
            line = source.ReadLine()
            if IsEntry(line):
                first = line
                break
        if first is None:
            Close(7)
            Close(8)
            return
        Put(first)
        while not source.AtEnd():
            Put(source.ReadLine())
        if s.MasterListEnabled == Y:
            self.Master.Line(b' ')
        Close(7)
        Close(8)


def main():
    # No board, no run: a folder without DORIK.CNF is left as it is.
    if not any(name.upper() == 'DORIK.CNF' for name in os.listdir('.')):
        return 1
    run = Run()
    try:
        run.Main()
    except FatalError as e:
        OpenFiles.AbandonAll()
        sys.stdout.write('\n%s in module DORIK30  at address 0000:0000\n' % e.message)
        sys.stdout.flush()
        return 1
    OpenFiles.CloseAll()
    sys.stdout.flush()
    return 0


if __name__ == '__main__':
    sys.exit(main())
