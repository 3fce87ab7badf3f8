"""
Each channel or private message becomes one call of the plug-in's Answer,
from Limnoria's main loop (the plugin is not threaded). While an answer may
be on its way, schedule ticks the plug-in about every 50 ms; Limnoria runs
its schedule only between waits for input of up to supybot.drivers.poll
seconds (1 by default). Replies go out through irc.queueMsg, under
Limnoria's own throttling, on the network the request came from; as that
queue may hold one line and not the next, each line of a reading is queued
only once the one before has been sent, and 2 s have passed since.
"""

import collections
import ctypes
import errno
import fcntl
import os
import time

from supybot import callbacks, ircmsgs, ircutils, log, schedule

TICK = 0.05  # seconds between idle calls
QUIET_AFTER = 2.5  # the plug-in holds a line for 2 s at most
LINE_GAP = 2.05  # seconds from one sent line of a reading to the next
GIVE_UP_WAITING = 60.0  # should a queued line never be sent (a lost connection)
EVENT = "Biocompat.tick"


class CountedString(ctypes.Structure):
    _fields_ = [("length", ctypes.c_ubyte), ("text", ctypes.c_char * 255)]


def counted(data):
    value = CountedString()
    data = data[:255]
    value.length = len(data)
    value.text = data
    return value


def installed_library():
    # Installed in share/biocompat/limnoria/Biocompat/, beside the prefix's lib/.
    here = os.path.dirname(os.path.abspath(__file__))
    prefix = os.path.normpath(os.path.join(here, "..", "..", "..", ".."))
    return os.path.join(prefix, "lib", "libbiocompat.so")


def load_sealed(path):
    """The plug-in as its file is now, loaded from a sealed copy in memory:
    overwriting the file or cutting it short later changes nothing in the
    running bot (a shared object whose file is cut short under it kills the
    process). Returns the library and the copy's descriptor, which stays
    open: the loader knows a library by its path, /proc/self/fd/N."""
    with open(path, "rb") as plugin_file:
        data = plugin_file.read()
    flags = os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING
    try:  # kernels from 6.3 on may make it unexecutable unless asked
        fd = os.memfd_create("biocompat-plugin", flags | getattr(os, "MFD_EXEC", 0x10))
    except OSError as error:
        if error.errno != errno.EINVAL:
            raise
        fd = os.memfd_create("biocompat-plugin", flags)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        fcntl.fcntl(fd, fcntl.F_ADD_SEALS,
                    fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW | fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SEAL)
        return ctypes.CDLL("/proc/self/fd/%d" % fd), fd
    except BaseException:
        os.close(fd)
        raise


def to_plugin(text):
    return text.encode("cp1251", errors="replace")


def from_plugin(data):
    # The one byte Windows-1251 leaves undefined becomes '?'.
    return data.decode("cp1251", errors="replace").replace("\ufffd", "?")


def reply_message(reply):
    """The plug-in's "PRIVMSG target :text" or "NOTICE nick :text" as a
    message; None for anything else or no one to send it to."""
    line = from_plugin(reply)
    for line_end in "\r\n\0":
        line = line.replace(line_end, "")
    command, _, rest = line.partition(" ")
    target, separator, text = rest.partition(" :")
    if not separator or not target.strip() or " " in target:
        return None
    if command == "PRIVMSG":
        return ircmsgs.privmsg(target, text)
    if command == "NOTICE":
        return ircmsgs.notice(target, text)
    return None


class Biocompat(callbacks.Plugin):
    """Answers !cp DATE DATE with a compatibility reading, three or four lines
    a little over 2 seconds apart. Enable it for a channel with
    "config channel #channel plugins.Biocompat.enabled True"."""

    threaded = False

    def __init__(self, irc):
        super().__init__(irc)
        path = self.registryValue("library") or installed_library()
        library, self._copy = load_sealed(path)  # ctypes never unloads it
        self._answer = library.Answer
        self._answer.argtypes = [ctypes.POINTER(CountedString)] * 7
        self._answer.restype = None
        self._ticking_until = 0.0
        self._tick_pending = False
        self._pacing_irc = None
        self._held = collections.deque()  # (irc, message) not yet queued
        self._in_queue = None  # a reading's line queued and not yet sent
        self._queued_at = 0.0
        self._last_sent = 0.0
        log.info("Biocompat: plug-in %s", path)

    def die(self):
        if self._tick_pending:
            schedule.removeEvent(EVENT)
            self._tick_pending = False
        super().die()

    def _call(self, text=b"", destination=b"", sender=b"", fifth=b"", sixth=b"", seventh=b""):
        reply = CountedString()
        reply.length = 0
        inputs = [counted(x) for x in (text, destination, sender, fifth, sixth, seventh)]
        self._answer(ctypes.byref(reply), *[ctypes.byref(x) for x in inputs])
        return bytes(reply.text[: reply.length])

    def _hold(self, irc, reply):
        """True when the plug-in gave a line (even one not sent)."""
        if not reply:
            return False
        message = reply_message(reply)
        if message is not None and irc is not None:
            self._held.append((irc, message))
        return True

    def _queue_held(self, now):
        if self._in_queue is not None and now - self._queued_at > GIVE_UP_WAITING:
            self._in_queue = None
        while self._held:
            irc, message = self._held[0]
            paced = message.command == "PRIVMSG"
            if paced and (self._in_queue is not None or now < self._last_sent + LINE_GAP):
                return
            if paced:
                self._in_queue = message
                self._queued_at = now
            irc.queueMsg(message)
            self._held.popleft()

    def outFilter(self, irc, msg):
        # Called as Limnoria sends a message; it may be a copy of the one queued.
        queued = self._in_queue
        if queued is not None and msg.command == queued.command and msg.args == queued.args:
            self._in_queue = None
            self._last_sent = time.monotonic()
        return msg

    def _busy(self, now):
        return now < self._ticking_until or self._held or self._in_queue is not None

    def doPrivmsg(self, irc, msg):
        if ircmsgs.isCtcp(msg) and not ircmsgs.isAction(msg):
            return
        target, text = msg.args[0], msg.args[1]
        if irc.isChannel(target):
            if not self.registryValue("enabled", target, irc.network):
                return
        elif not ircutils.strEqual(target, irc.nick):
            return
        now = time.monotonic()
        # With no answer under way, what follows belongs to this network.
        if now >= self._ticking_until:
            self._pacing_irc = irc
        user_host = "%s@%s" % (msg.user, msg.host) if msg.user or msg.host else ""
        sixth = user_host if user_host.strip() else (msg.nick or "unknown")
        reply = self._call(
            to_plugin(text),
            to_plugin(target),
            to_plugin(msg.nick),
            b"PRIVMSG",
            to_plugin(sixth),
            to_plugin(msg.prefix),
        )
        # A reading's first line: this is the request being answered.
        if reply.startswith(b"PRIVMSG "):
            self._pacing_irc = irc
        self._hold(irc, reply)
        self._ticking_until = now + QUIET_AFTER
        self._queue_held(now)
        self._schedule_tick()

    def _schedule_tick(self):
        if not self._tick_pending:
            schedule.addEvent(self._tick, time.time() + TICK, EVENT)
            self._tick_pending = True

    def _tick(self):
        self._tick_pending = False
        now = time.monotonic()
        if self._hold(self._pacing_irc, self._call()):
            self._ticking_until = now + QUIET_AFTER
        self._queue_held(now)
        if self._busy(now):
            self._schedule_tick()


Class = Biocompat
