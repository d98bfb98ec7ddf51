#!/usr/bin/env python3
"""Checks that the program's layers (platform/, writers/, run/, analysis/,
tables/, console/) call the host for files, folders, descriptors and the
terminal only through the host-call table (platform/HostCalls.h): no source
of theirs but platform/HostCalls.cpp calls one of the host's functions
below, or the standard library's file streams or std::filesystem, itself. Tests and test
helpers are not read. Prints each direct call as FILE:LINE: NAME and exits 1
when there is one.

  check_host_calls.py [TOP]      checks the tree at TOP (default: the one
                                 holding this script)
  check_host_calls.py --self-test
                                 checks the checker on snippets it must
                                 find and snippets it must leave alone
"""

import os
import re
import sys

FOLDERS = ('platform', 'writers', 'run', 'analysis', 'tables', 'console')
THE_TABLE = 'platform/HostCalls.cpp'
TEST_HELPERS = {'platform/PlatformTestHelpers.h'}

# Sources whose conversion is still under way: their direct calls are
# printed as pending and do not fail the check; a pending source with no
# direct call left fails it, so that the list only ever shrinks.
PENDING = set()

# The host's functions on files, folders, descriptors and the terminal. Not
# here, and made directly: calls on processes, signals and clocks (getpid,
# kill, sigaction, nanosleep, clock_gettime, _exit), and fflush of the
# standard streams, which only writes out what the layers above put there.
HOST_CALLS = set('''
    open open64 openat openat64 creat mkstemp mkostemp mkdtemp tmpfile
    read pread pread64 readv preadv write pwrite pwrite64 writev pwritev
    close close_range dup dup2 dup3 lseek lseek64 pipe pipe2
    fsync fdatasync syncfs sync sync_file_range fallocate posix_fallocate
    posix_fadvise readahead ftruncate truncate
    stat stat64 lstat lstat64 fstat fstat64 fstatat fstatat64 statx statfs fstatfs statvfs fstatvfs
    access faccessat euidaccess eaccess readlink readlinkat realpath canonicalize_file_name getcwd
    chdir fchdir chroot
    rename renameat renameat2 link linkat symlink symlinkat unlink unlinkat remove
    mkdir mkdirat rmdir mknod mknodat mkfifo
    opendir fdopendir readdir readdir64 readdir_r closedir rewinddir seekdir telldir dirfd scandir getdents64
    chmod fchmod fchmodat chown fchown fchownat lchown utime utimes futimes futimens utimensat
    getxattr lgetxattr fgetxattr setxattr lsetxattr fsetxattr listxattr llistxattr flistxattr
    removexattr lremovexattr fremovexattr
    flock fcntl lockf ioctl isatty ttyname tcgetattr tcsetattr tcflush tcdrain cfmakeraw
    poll ppoll select pselect epoll_wait
    copy_file_range sendfile splice tee mmap munmap msync
    fopen fdopen freopen fclose fread fwrite fgets fputs fseek ftell fileno
    syscall
'''.split())

# Standard library file access, anywhere on a line of code.
STREAMS = re.compile(r'\bstd::(?:filesystem\b|[io]?fstream\b|basic_[io]?fstream\b|filebuf\b)')

CALL = re.compile(r'(?<![\w.:])(?<!->)((?:\w+)?::)?\s*\b([a-z_][a-z0-9_]*)\s*\(')

# A name the source itself gives a variable, a parameter or a lambda: such
# a call is not the host's.
def LocalNames(code):
    names = set()
    for match in re.finditer(r'\bauto\s*[&*]?\s*([a-z_][a-z0-9_]*)\s*=', code):
        names.add(match.group(1))
    for match in re.finditer(r'[\w>]\s*[&*]\s*([a-z_][a-z0-9_]*)\s*[,)=]', code):
        names.add(match.group(1))
    return names


def WithoutCommentsAndText(source):
    """The source with comments, string and character literals blanked out
    (line breaks kept, so that line numbers stay)."""
    out = []
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith('//', i):
            end = source.find('\n', i)
            end = n if end < 0 else end
            out.append(' ' * (end - i))
            i = end
        elif source.startswith('/*', i):
            end = source.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r'[^\n]', ' ', source[i:end]))
            i = end
        elif source.startswith('R"', i) and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == '_')):
            open_paren = source.find('(', i + 2)
            delimiter = source[i + 2:open_paren]
            end = source.find(')' + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(re.sub(r'[^\n]', ' ', source[i:end]))
            i = end
        elif c in '"\'':
            j = i + 1
            while j < n and source[j] != c and source[j] != '\n':
                j += 2 if source[j] == '\\' else 1
            if c == '\'' and i > 0 and source[i - 1].isalnum():
                # A digit separator (1'000), not a character literal.
                out.append(c)
                i += 1
                continue
            out.append(c + ' ' * (min(j, n) - i - 1) + (c if j < n else ''))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def DirectCalls(source):
    """(line, name) of each direct host call in one source's text."""
    code = WithoutCommentsAndText(source)
    code = re.sub(r'^\s*#.*$', '', code, flags=re.M)
    local = LocalNames(code)
    found = []
    for number, line in enumerate(code.split('\n'), 1):
        for match in CALL.finditer(line):
            qualifier, name = match.group(1), match.group(2)
            if name not in HOST_CALLS or name in local:
                continue
            if qualifier not in (None, '::', 'std::'):
                continue
            found.append((number, name))
        for match in STREAMS.finditer(line):
            found.append((number, match.group(0)))
    return found


def Sources(top):
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(top, folder))):
            relative = folder + '/' + name
            if not name.endswith(('.h', '.cpp')) or '_test' in name:
                continue
            if relative == THE_TABLE or relative in TEST_HELPERS:
                continue
            yield relative


def Check(top):
    problems, pending = [], []
    for relative in Sources(top):
        with open(os.path.join(top, relative)) as f:
            calls = DirectCalls(f.read())
        lines = ['%s:%d: %s' % (relative, number, name) for number, name in calls]
        if relative in PENDING:
            pending += lines
            if not calls:
                problems.append('%s calls the host only through the table: take it off the pending list' % relative)
        else:
            problems += lines
    for line in pending:
        print('pending: ' + line)
    for line in problems:
        print(line)
    if problems:
        print('%d direct host call(s) outside %s' % (len(problems), THE_TABLE))
    return 1 if problems else 0


SELF_TEST = [
    # (snippet, the names it must find)
    ('int fd = open(path, O_RDONLY);', ['open']),
    ('if (::close(fd) != 0) return;', ['close']),
    ('std::rename(a, b);', ['rename']),
    ('while (struct dirent* e = readdir(d)) {}', ['readdir']),
    ('x = fstatat (AT_FDCWD, p, &s, 0);', ['fstatat']),
    ('std::ifstream in(path);', ['std::ifstream']),
    ('auto size = std::filesystem::file_size(p);', ['std::filesystem']),
    ('ssize_t n = Host().Read(fd, b, 1);', []),
    ('// stat(path, &info) is done by the table\nint a;', []),
    ('/* unlink(path); */ int b;', []),
    ('const char* s = "rename(a, b)";', []),
    ('auto s = R"(write(1, x, 2))";', []),
    ('auto write = [&](int piece) { (void)piece; };\nwrite(3);', []),
    ('void Put(const Piece& read) { Use(read(2)); }', []),
    ('channel.read(buffer); pointer->write(buffer);', []),
    ('Other::open(name);', []),
    ('int n = 1\'000; int m = stat(p, &s);', ['stat']),
    ('#include <unistd.h>\nstruct stat info;', []),
]


def SelfTest():
    failures = 0
    for snippet, expected in SELF_TEST:
        found = [name for _, name in DirectCalls(snippet)]
        if found != expected:
            failures += 1
            print('self-test: %r: found %s, expected %s' % (snippet, found, expected))
    return 1 if failures else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == '--self-test':
        return SelfTest()
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    return Check(top)


if __name__ == '__main__':
    sys.exit(main())
