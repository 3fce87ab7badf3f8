"""
Each channel or private message becomes one call of the plug-in's Answer,
from Limnoria's main loop (the plugin is not threaded), and an idle call
right after it, so that a reading's first line goes out at once; later idle
calls follow IdleSchedule, through Limnoria's schedule, which runs only
between waits for input of up to supybot.drivers.poll seconds (1 by
default). Replies go out through irc.queueMsg, under Limnoria's own
throttling, on the network the request came from; as that queue may hold one
line and not the next, each line of a reading is queued only once the one
before has been sent, and 2 s have passed since. Unloaded or reloaded, the
plugin sends nothing more of a reading; the next instance takes what the
plug-in still holds of it and drops it. A request told to wait waits in the
fair share (fair_share.py, the rule of hosts/common/fair_share) and is handed
to the plug-in once it is free, one waiting list for every network.
"""

import collections
import ctypes
import errno
import fcntl
import os
import time

from supybot import callbacks, ircmsgs, ircutils, log, schedule
from supybot.commands import additional, wrap

from .fair_share import Asker, FairShare, WaitingRequest

LINE_GAP = 2.05  # seconds from one sent line of a reading to the next
GIVE_UP_WAITING = 60.0  # should a queued line never be sent (a lost connection)
EVENT = "Biocompat.idle"
# The command words the plug-in answers, upper-cased, without their "!".
# Chat within the 2 s before a first line can come, remembered to tell whose
# reading it is.
MAX_CANDIDATES = 16
# The plug-in's busy notice ("please wait"), in its encoding.
BUSY_TEXT = "Подождите, выполняется предыдущий запрос!".encode("cp1251")
WORDS = ("CP", "COMPATIBILITY", "\u0421\u0420", "\u0421\u041e\u0412\u041c\u0415\u0421\u0422\u0418\u041c\u041e\u0421\u0422\u042c")


class IdleSchedule:
    """When to call the plug-in idle: the rule of hosts/common/idle_schedule,
    which the other hosts share. At once after a chat event; after a release,
    just past the plug-in's 2000 ms; then every POLL until SETTLED passes with
    nothing, when nothing is queued."""

    RELEASE_GAP = 2.001
    POLL = 0.05
    SETTLED = 2.1

    def __init__(self, loaded):
        self.mark = loaded
        self.released_since_reset = False
        self.reset = None
        self.next = None

    def chat_event(self, now):
        self.next = now

    def answer_ended(self):
        """Whether the answer under way, if any, has ended as far as the
        host can tell: the plug-in is free for the next request."""
        return self.next is None or self.reset is not None

    def first_line_at(self):
        """The first moment a line of the next answer can come."""
        return (self.reset if self.reset is not None else self.mark) + self.RELEASE_GAP

    def called(self, now, released):
        if released:
            self.mark = now
            self.released_since_reset = True
            self.reset = None
        else:
            if self.released_since_reset and self.reset is None and now - self.mark > 2.0:
                self.reset = now
            if now - self.mark > self.SETTLED:
                if self.reset is not None:
                    self.mark = self.reset
                self.released_since_reset = False
                self.reset = None
                self.next = None
                return
        self.next = max(now + self.POLL, self.mark + self.RELEASE_GAP)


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


def is_busy_notice(reply):
    """Whether a reply is the plug-in's busy notice, "NOTICE nick :please wait"."""
    return reply.startswith(b"NOTICE ") and reply.endswith(b" :" + BUSY_TEXT)


def reply_target(reply):
    """Where a reply goes, lowered as every network folds at least ASCII."""
    parts = reply.split(b" ", 2)
    return parts[1].lower() if len(parts) > 2 else b""


def is_request_word(word):
    """Whether a command word (with or without its "!") is one the plug-in
    answers: it answers any text that begins with one of its words."""
    word = word[1:] if word.startswith("!") else word
    return word.upper().startswith(WORDS)


class Biocompat(callbacks.Plugin):
    """Answers !cp DATE DATE with a compatibility reading, three or four lines
    a little over 2 seconds apart, in the channels where it is enabled
    ("config channel #channel plugins.Biocompat.enabled True") and in private
    messages. Its commands cp and compatibility are the same request."""

    threaded = False

    def __init__(self, irc):
        super().__init__(irc)
        path = self.registryValue("library") or installed_library()
        library, self._copy = load_sealed(path)  # ctypes never unloads it
        self._answer = library.Answer
        self._answer.argtypes = [ctypes.POINTER(CountedString)] * 7
        self._answer.restype = None
        now = time.monotonic()
        # The library may still hold a reading cut by an unload: the first
        # idle call is due at once, and what it releases goes nowhere.
        self._schedule = IdleSchedule(now)
        self._schedule.chat_event(now)
        self._fair = FairShare()
        self._known_busy = False  # the plug-in said so, or released a line, since its answer last ended
        # Who may have begun the reading whose first line is not out yet:
        # (asker, irc, target); the first line says by its target whose it is.
        self._candidates = []
        self._reading_irc = None  # where the reading going out goes
        self._reading = False
        self._reading_target = b""  # where its first line went, lowered
        self._answer_ended = False  # an idle call found the reading over, and no line came since
        self._event_at = None  # when Limnoria's schedule is to call us
        self._held = collections.deque()  # (irc, message) not yet queued
        self._in_queue = None  # a reading's line queued and not yet sent
        self._queued_at = 0.0
        self._last_sent = 0.0
        self._stopped = False
        log.info("Biocompat: plug-in %s", path)
        self._reschedule(now)

    def die(self):
        # Nothing more of a reading goes out from this instance.
        self._stopped = True
        self._held.clear()
        if self._event_at is not None:
            schedule.removeEvent(EVENT)
            self._event_at = None
        super().die()

    def _call(self, text=b"", destination=b"", sender=b"", fifth=b"", sixth=b"", seventh=b""):
        reply = CountedString()
        reply.length = 0
        inputs = [counted(x) for x in (text, destination, sender, fifth, sixth, seventh)]
        self._answer(ctypes.byref(reply), *[ctypes.byref(x) for x in inputs])
        return bytes(reply.text[: reply.length])

    def _hold(self, irc, reply):
        message = reply_message(reply)
        if message is not None and irc is not None:
            self._held.append((irc, message))

    def _first_line(self, reply, now):
        # Whose it is, by where it goes; the others said nothing to a free
        # plug-in, so they chatted. When several spoke where it goes, it goes
        # where the first did, but the cooldown is not put on someone who may
        # only have chatted. Unless one of them began it, it is a late line of
        # the reading before, if any.
        target = reply_target(reply)
        if not self._reading:
            self._reading_irc = None
        self._reading = True
        self._reading_target = target
        alike = sum(1 for _, _, where in self._candidates if where == target)
        routed = False
        for asker, irc, where in self._candidates:
            if not routed and where == target:
                if alike == 1:
                    self._fair.reading_for(asker, now)
                else:
                    self._fair.chatted(asker, now)
                self._reading_irc = irc
                routed = True
            else:
                self._fair.chatted(asker, now)
        self._candidates = []

    def _elsewhere_asked(self, reply):
        """Whether a line goes where someone asked meanwhile, not where the
        reading going out went: the first line of the next."""
        target = reply_target(reply)
        return target != self._reading_target and any(where == target for _, _, where in self._candidates)

    def _idle(self, now):
        reply = self._call()
        self._schedule.called(now, bool(reply))
        if reply:
            # After a call that found the answer over, the next line may begin
            # another reading, asked for since, before the plug-in is settled;
            # so may a line to where someone asked, not where the reading went.
            if not self._reading or self._answer_ended or self._elsewhere_asked(reply):
                self._first_line(reply, now)
            self._answer_ended = False
            self._known_busy = True
            self._hold(self._reading_irc, reply)
        else:
            if now >= self._schedule.first_line_at():
                # A first line would have come by now: what came before was chat.
                for asker, _, _ in self._candidates:
                    self._fair.chatted(asker, now)
                self._candidates = []
            if self._schedule.answer_ended():
                self._known_busy = False
                self._answer_ended = True
        if self._schedule.next is None:
            # The plug-in's queue is empty: the next reading is a new one.
            self._reading = False
            self._reading_irc = None

    def _hand_over(self, now):
        """Hands the best waiting request to the plug-in, free again."""
        request = self._fair.take_next(now)
        if request is None:
            return
        irc = request.context
        reply = self._call(*request.call)
        self._schedule.chat_event(now)
        if is_busy_notice(reply):
            self._known_busy = True
            self._fair.put_back(request)
            return
        if reply:
            self._hold(irc, reply)
            return
        # It got the busy notice before, so it is a request: a reading began,
        # whose first line may be due at once.
        for asker, _, _ in self._candidates:
            self._fair.chatted(asker, now)
        destination, sender = request.call[1], request.call[2]
        target = destination if destination.startswith((b"#", b"&")) else sender
        self._candidates = [(request.asker, irc, target.lower())]
        self._known_busy = True
        self._idle(now)

    def _queue_held(self, now):
        if self._in_queue is not None and now - self._queued_at > GIVE_UP_WAITING:
            self._in_queue = None
        while self._held:
            irc, message = self._held[0]
            paced = message.command == "PRIVMSG"
            if paced and (self._in_queue is not None or now < self._last_sent + LINE_GAP):
                break
            if paced:
                self._in_queue = message
                self._queued_at = now
            irc.queueMsg(message)
            self._held.popleft()
        self._reschedule(now)

    def _reschedule(self, now):
        """One event in Limnoria's schedule, for what is due first."""
        due = [self._schedule.next] if self._schedule.next is not None else []
        if not self._known_busy and not self._fair.empty():
            # The waiting request goes to the plug-in when its first line can
            # come, not before: until then the plugin may choose among more.
            due.append(self._schedule.first_line_at())
        if self._in_queue is not None:
            due.append(self._queued_at + GIVE_UP_WAITING)
        elif self._held:
            due.append(self._last_sent + LINE_GAP)
        if self._event_at is not None:
            schedule.removeEvent(EVENT)
            self._event_at = None
        if due and not self._stopped:
            self._event_at = min(due)
            schedule.addEvent(self._on_event, time.time() + max(self._event_at - now, 0.001), EVENT)

    def _on_event(self):
        self._event_at = None
        now = time.monotonic()
        if self._schedule.next is not None and self._schedule.next <= now:
            self._idle(now)
        if (not self._known_busy and self._schedule.first_line_at() <= now
                and self._fair.waiting(now) > 0):
            self._hand_over(now)
        self._queue_held(now)

    def outFilter(self, irc, msg):
        # Called as Limnoria sends a message; it may be a copy of the one queued.
        queued = self._in_queue
        if queued is not None and msg.command == queued.command and msg.args == queued.args:
            self._in_queue = None
            self._last_sent = time.monotonic()
            self._reschedule(self._last_sent)
        return msg

    def _answered_here(self, irc, msg):
        """Whether a message is one this plugin answers."""
        if ircmsgs.isCtcp(msg) and not ircmsgs.isAction(msg):
            return False
        target = msg.args[0]
        if irc.isChannel(target):
            return bool(self.registryValue("enabled", target, irc.network))
        return ircutils.strEqual(target, irc.nick)

    def _request(self, irc, msg, text):
        now = time.monotonic()
        user_host = "%s@%s" % (msg.user, msg.host) if msg.user or msg.host else ""
        sixth = user_host if user_host.strip() else (msg.nick or "unknown")
        target = msg.args[0]
        channel = irc.isChannel(target)
        tags = getattr(msg, "server_tags", None) or {}
        asker = Asker(irc.network, ircutils.toLower(msg.nick), tags.get("account") or "",
                      ircutils.toLower(target) if channel else "")
        # A free plug-in takes whatever comes first: a request that waits and
        # comes before this sender goes first.
        if not self._known_busy and self._fair.waiting_go_first(asker, now):
            self._hand_over(now)
        call = (to_plugin(text), to_plugin(target), to_plugin(msg.nick), b"PRIVMSG", to_plugin(sixth),
                to_plugin(msg.prefix))
        reply = self._call(*call)
        self._schedule.chat_event(now)
        if is_busy_notice(reply):
            if not self._known_busy and not self._reading and not self._candidates:
                # Busy with a reading this instance never saw begin: it goes nowhere.
                self._reading = True
                self._reading_irc = None
            self._known_busy = True
            # The notice goes out once while the sender waits.
            if self._fair.wait(WaitingRequest(asker, call, irc), now):
                self._hold(irc, reply)
        elif reply:
            self._hold(irc, reply)
        elif not text.startswith("!"):
            self._fair.chatted(asker, now)  # every command word begins with '!'
        else:
            # A busy plug-in says nothing only to chat; but one that has just
            # sent the last line of a reading says nothing to a request too, and
            # begins the next: it may still be that.
            if self._known_busy:
                self._fair.chatted(asker, now)
            if len(self._candidates) >= MAX_CANDIDATES:  # the oldest is most likely chat
                self._fair.chatted(self._candidates.pop(0)[0], now)
            self._candidates.append((asker, irc, (call[1] if channel else call[2]).lower()))
        self._idle(now)
        self._queue_held(now)

    def doPrivmsg(self, irc, msg):
        if self._answered_here(irc, msg):
            self._request(irc, msg, msg.args[1])

    def invalidCommand(self, irc, msg, tokens):
        # "!cp ..." in private, or "cp ..." with "!" as a command character:
        # the plug-in answers it (doPrivmsg), so it is no invalid command.
        if tokens and is_request_word(tokens[0]) and self._answered_here(irc, msg):
            irc.noReply()

    def _command(self, irc, msg, word, text):
        # As a command of its own ("cplim: cp 11.11.1981 12.12.1980"); when the
        # message itself is the request, doPrivmsg has answered it already.
        if not self._answered_here(irc, msg):
            irc.noReply()
            return
        if not msg.args[1].lstrip().startswith("!"):
            self._request(irc, msg, "!%s %s" % (word, text or ""))
        irc.noReply()

    @wrap([additional("text")])
    def cp(self, irc, msg, args, text):
        """DATE DATE

        The compatibility of two people born on those dates (as in
        11.11.1981 12.12.1980), in three or four lines."""
        self._command(irc, msg, "cp", text)

    @wrap([additional("text")])
    def compatibility(self, irc, msg, args, text):
        """DATE DATE

        The same as cp."""
        self._command(irc, msg, "compatibility", text)


Class = Biocompat
