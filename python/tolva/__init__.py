"""The TOLVA coders for Python: shrunk (method 1) and imploded (method 6) ZIP data.

A thin layer over the C library libtolva, which runs the tolva program's own
coders: the bytes it gives are the bytes the program writes. Python's zipfile
reads neither method, so this module is both a decoder and a maker of test
fixtures:

    >>> import tolva
    >>> data, flags = tolva.implode(b"abc" * 1000)
    >>> tolva.decompress(data, tolva.METHOD_IMPLODED, 3000, flags) == b"abc" * 1000
    True
    >>> zip_bytes = tolva.write_archive([("A.TXT", b"hello " * 100)])

Every call raises tolva.Error, with the library's message, when the library
refuses it (a damaged stream, a bad argument). Calls may run on several
threads at once: each thread uses a context of its own.
"""

import ctypes
import datetime
import os
import threading
from dataclasses import dataclass
from typing import Iterable, Optional, Tuple, Union

from . import _location

__all__ = [
    "Error", "Item", "shrink", "implode", "decompress", "crc32", "write_archive",
    "shrink_bound", "implode_bound", "dos_time", "version",
    "METHOD_STORED", "METHOD_SHRUNK", "METHOD_IMPLODED", "METHOD_AUTO",
    "HISTORY_FRESH", "HISTORY_RUN", "LEVEL_DEFAULT",
]

METHOD_STORED = 0
METHOD_SHRUNK = 1
METHOD_IMPLODED = 6
METHOD_AUTO = 0x100  # the program's own choice of method
HISTORY_FRESH = 0    # implode starts as for the program's first file
HISTORY_RUN = 1      # implode starts where the items before it left off, as in a program run
LEVEL_DEFAULT = 5

_WINDOW = {None: 0, 4096: 1, 8192: 2}
_LITERAL_TREE = {None: 0, True: 1, False: 2}
_E_BUFFER = 6


def _load():
    """The library of this module's own installation, else the loader's."""
    here = os.path.dirname(os.path.abspath(__file__))
    own = os.path.join(here, _location.LIBRARY_DIR, "libtolva.so.1")
    try:
        return ctypes.CDLL(own if os.path.exists(own) else "libtolva.so.1")
    except OSError as e:
        raise ImportError("tolva: cannot load libtolva.so.1 (looked in %s and the loader's path): %s"
                          % (os.path.normpath(os.path.dirname(own)), e)) from None


_lib = _load()
_c_size = ctypes.c_size_t
_c_u8p = ctypes.POINTER(ctypes.c_uint8)


class _Date(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in ("year", "month", "day", "hour", "minute", "second")]


class _CItem(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p), ("data", ctypes.c_void_p), ("size", _c_size),
        ("method", ctypes.c_uint32), ("window", ctypes.c_uint32), ("literal_tree", ctypes.c_uint32),
        ("level", ctypes.c_uint32), ("history", ctypes.c_uint32), ("dos_time", ctypes.c_uint32),
        ("date", _Date), ("attributes", ctypes.c_uint32), ("comment", ctypes.c_char_p),
        ("precompressed", ctypes.c_uint32), ("flags", ctypes.c_uint16), ("crc", ctypes.c_uint32),
        ("uncompressed_size", ctypes.c_uint32),
    ]


def _declare(name, result, *args):
    f = getattr(_lib, name)
    f.restype = result
    f.argtypes = list(args)
    return f


_status = ctypes.c_int
_version = _declare("tolva_version", ctypes.c_uint32)
_status_text = _declare("tolva_status_text", ctypes.c_char_p, ctypes.c_int)
_context_new = _declare("tolva_context_new", _status, ctypes.POINTER(ctypes.c_void_p))
_context_free = _declare("tolva_context_free", None, ctypes.c_void_p)
_message = _declare("tolva_message", ctypes.c_char_p, ctypes.c_void_p)
_free = _declare("tolva_free", None, ctypes.c_void_p)
_shrink_bound = _declare("tolva_shrink_bound", _c_size, _c_size)
_implode_bound = _declare("tolva_implode_bound", _c_size, _c_size)
_shrink = _declare("tolva_shrink", _status, ctypes.c_void_p, ctypes.c_char_p, _c_size, ctypes.POINTER(_c_u8p),
                   ctypes.POINTER(_c_size))
_implode = _declare("tolva_implode", _status, ctypes.c_void_p, ctypes.c_char_p, _c_size, ctypes.c_uint32,
                    ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint16), ctypes.POINTER(_c_u8p),
                    ctypes.POINTER(_c_size))
_decompress_into = _declare("tolva_decompress_into", _status, ctypes.c_void_p, ctypes.c_char_p, _c_size,
                            ctypes.c_uint32, ctypes.c_uint16, _c_size, ctypes.c_void_p, _c_size,
                            ctypes.POINTER(_c_size))
_crc32 = _declare("tolva_crc32", ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p, _c_size)
_dos_time = _declare("tolva_dos_time", ctypes.c_uint32, *([ctypes.c_int] * 6))
_write_archive = _declare("tolva_write_archive", _status, ctypes.c_void_p, ctypes.POINTER(_CItem), _c_size,
                          ctypes.c_char_p, ctypes.POINTER(_c_u8p), ctypes.POINTER(_c_size))


class Error(Exception):
    """A call the library refused; str() is the library's message.

    status is the library's number (1 bad argument, 2 out of memory, 3 too
    big for the format, 4 damaged compressed data, 5 internal error)."""

    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status


class _Context:
    """One library context, freed with the thread that made it."""

    def __init__(self):
        self.handle = ctypes.c_void_p()
        if _context_new(ctypes.byref(self.handle)) != 0:
            raise MemoryError("tolva: no memory for a context")

    def __del__(self):
        if _context_free is not None and self.handle:
            _context_free(self.handle)


_contexts = threading.local()


def _ctx():
    c = getattr(_contexts, "c", None)
    if c is None:
        c = _contexts.c = _Context()
    return c.handle


def _check(ctx, status):
    if status != 0:
        text = _message(ctx) or _status_text(status)
        raise Error(status, text.decode("cp437"))


def _taken(out, size):
    """The bytes of a buffer the library allocated, which is then freed."""
    try:
        return ctypes.string_at(out, size.value)
    finally:
        _free(out)


def _bytes(data, what="data") -> bytes:
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data)
    raise TypeError("tolva: %s must be bytes-like, not %s" % (what, type(data).__name__))


def _name(text, what) -> Optional[bytes]:
    """A name or comment as the archive stores it: str in code page 437.

    The library takes them as C strings, which end at a NUL byte: one that
    holds a NUL is refused with ValueError rather than cut short."""
    if text is None:
        return None
    out = text.encode("cp437") if isinstance(text, str) else bytes(_bytes(text, what))
    if b"\0" in out:
        raise ValueError("tolva: %s holds a NUL byte" % what)
    return out


def version() -> int:
    """The library's version number: major * 10000 + minor * 100 + patch."""
    return int(_version())


def shrink_bound(size: int) -> int:
    """The most bytes shrink() gives for an input of size bytes."""
    return int(_shrink_bound(size))


def implode_bound(size: int) -> int:
    """The most bytes implode() gives for an input of size bytes, in any form."""
    return int(_implode_bound(size))


def shrink(data) -> bytes:
    """The data of a method 1 (shrunk) entry holding data; its flags are 0."""
    data = _bytes(data)
    ctx = _ctx()
    out, size = _c_u8p(), _c_size()
    _check(ctx, _shrink(ctx, data, len(data), ctypes.byref(out), ctypes.byref(size)))
    return _taken(out, size)


def implode(data, window: Optional[int] = None, literal_tree: Optional[bool] = None,
            level: int = LEVEL_DEFAULT) -> Tuple[bytes, int]:
    """The data of a method 6 (imploded) entry holding data, and its flag bits.

    window is None (the program's choice: 8192 from 5632 bytes on, else
    4096), 4096 or 8192; literal_tree None (the program's choice), True or
    False; level 0 (fastest) to 9 (best). The flag bits (2: 8 KiB window,
    4: literal tree) must go into the entry's general purpose flags. With
    the defaults the bytes are those of `tolva -i` for a first file."""
    data = _bytes(data)
    if window not in _WINDOW:
        raise ValueError("tolva: window must be None, 4096 or 8192")
    if literal_tree not in _LITERAL_TREE:
        raise ValueError("tolva: literal_tree must be None, True or False")
    ctx = _ctx()
    out, size, flags = _c_u8p(), _c_size(), ctypes.c_uint16()
    _check(ctx, _implode(ctx, data, len(data), _WINDOW[window], _LITERAL_TREE[literal_tree], level,
                         ctypes.byref(flags), ctypes.byref(out), ctypes.byref(size)))
    return _taken(out, size), flags.value


def decompress(data, method: int, size: int, flags: int = 0) -> bytes:
    """The size bytes that an entry's data of method 0, 1 or 6 holds.

    flags are the entry's general purpose flags (for imploded data 2 chooses
    the 8 KiB window and 4 the literal tree). Raises Error when the data is
    damaged or ends early."""
    data = _bytes(data)
    ctx = _ctx()
    buffer = ctypes.create_string_buffer(max(size, 1))
    got = _c_size()
    _check(ctx, _decompress_into(ctx, data, len(data), method, flags, size, buffer, size, ctypes.byref(got)))
    return buffer.raw[:got.value]


def crc32(data, crc: int = 0) -> int:
    """The ZIP format's CRC-32 of data, continued from crc (that of the bytes before)."""
    data = _bytes(data)
    return int(_crc32(crc, data, len(data)))


def dos_time(year: int, month: int, day: int, hour: int = 0, minute: int = 0, second: int = 0) -> int:
    """A packed DOS date and time, as an entry records it."""
    return int(_dos_time(year, month, day, hour, minute, second))


@dataclass
class Item:
    """One entry of an archive, with every field of the library's tolva_item.

    name: str (stored in code page 437) or bytes, not empty; data: the
    content, or with precompressed the entry's data as it is. method:
    METHOD_AUTO (the program's choice), METHOD_STORED, METHOD_SHRUNK or
    METHOD_IMPLODED; with precompressed any 0 to 65535. window, literal_tree
    and level as implode() takes them. history: HISTORY_FRESH or HISTORY_RUN
    (start from where the items before left the coder, as files of one run).
    date: a datetime or a (year, month, day, hour, minute, second) tuple,
    else dos_time, a packed time. attributes: the DOS attribute byte.
    comment: the entry comment. precompressed: data is copied as it is,
    with flags, crc and uncompressed_size as given (nothing is checked)."""

    name: Union[str, bytes]
    data: bytes = b""
    method: int = METHOD_AUTO
    window: Optional[int] = None
    literal_tree: Optional[bool] = None
    level: int = LEVEL_DEFAULT
    history: int = HISTORY_FRESH
    dos_time: int = 0
    date: Optional[Union[datetime.datetime, Tuple[int, int, int, int, int, int]]] = None
    attributes: int = 0
    comment: Optional[Union[str, bytes]] = None
    precompressed: bool = False
    flags: int = 0
    crc: int = 0
    uncompressed_size: int = 0


def _c_item(item: Item, keep: list) -> _CItem:
    if item.window not in _WINDOW:
        raise ValueError("tolva: window must be None, 4096 or 8192")
    if item.literal_tree not in _LITERAL_TREE:
        raise ValueError("tolva: literal_tree must be None, True or False")
    name, data, comment = _name(item.name, "name"), _bytes(item.data), _name(item.comment, "comment")
    keep.extend((name, data, comment))
    c = _CItem()
    c.name = name
    c.data = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p)
    c.size = len(data)
    c.method, c.window, c.literal_tree = item.method, _WINDOW[item.window], _LITERAL_TREE[item.literal_tree]
    c.level, c.history, c.dos_time, c.attributes = item.level, item.history, item.dos_time, item.attributes
    if item.date is not None:
        d = item.date
        fields = (d.year, d.month, d.day, d.hour, d.minute, d.second) if isinstance(d, datetime.datetime) else d
        c.date = _Date(*fields)
    c.comment = comment
    c.precompressed = 1 if item.precompressed else 0
    c.flags, c.crc, c.uncompressed_size = item.flags, item.crc, item.uncompressed_size
    return c


def write_archive(items: Iterable[Union[Item, Tuple[Union[str, bytes], bytes]]],
                  comment: Optional[Union[str, bytes]] = None) -> bytes:
    """A whole ZIP archive of the items, in their order, as bytes.

    An item is a (name, data) pair, which takes the program's method choice,
    or an Item. comment is the archive comment. Raises Error, naming the
    item, when one is refused (an empty name, an unknown method ...)."""
    keep = []
    c_items = []
    for it in items:
        if not isinstance(it, Item):
            name, data = it
            it = Item(name, data)
        c_items.append(_c_item(it, keep))
    array = (_CItem * max(len(c_items), 1))(*c_items)
    text = _name(comment, "comment")
    ctx = _ctx()
    out, size = _c_u8p(), _c_size()
    _check(ctx, _write_archive(ctx, array, len(c_items), text, ctypes.byref(out), ctypes.byref(size)))
    return _taken(out, size)
