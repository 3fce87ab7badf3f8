"""
The plugin is glue between Limnoria and biocompat's driver
(libbiocompat-driver.so, include/biocompat/driver.h), which loads the
plug-in, makes every call of it, keeps the idle schedule and the waiting
list, knows whose reading is under way and says when its next line may go.
Each channel or private message meant for the plug-in goes to the driver
from Limnoria's main loop (the plugin is not threaded); the driver's next
call is one event in Limnoria's schedule, which runs only between waits for
input of up to supybot.drivers.poll seconds. Lines go out through
irc.queueMsg on the network they belong to, and outFilter tells the driver
when a reading's line has been sent. Unloaded or reloaded, the plugin sends
nothing more of a reading.
"""

import ctypes
import os
import time

from supybot import callbacks, ircmsgs, ircutils, log, schedule, world
from supybot.commands import additional, wrap

EVENT = "Biocompat.idle"
LINE_MAX = 1024  # BIOCOMPAT_DRIVER_LINE_MAX
LINE_READING = 2  # BIOCOMPAT_LINE_READING
SINCE_JOINED, IN_NO_CHANNEL = -2 ** 63, 2 ** 63 - 1  # BIOCOMPAT_SINCE_JOINED, BIOCOMPAT_IN_NO_CHANNEL
# The driver, for a plugin run from elsewhere than its installed place.
DRIVER_VARIABLE = "BIOCOMPAT_DRIVER"


def installed_driver():
    # Installed in share/biocompat/limnoria/Biocompat/, beside the prefix's lib/.
    here = os.path.dirname(os.path.abspath(__file__))
    prefix = os.path.normpath(os.path.join(here, "..", "..", "..", ".."))
    return os.path.join(prefix, "lib", "libbiocompat-driver.so")


def load_driver(path):
    """The driver's functions, typed (ctypes never unloads the library)."""
    library = ctypes.CDLL(path)
    text, handle, ms, size = ctypes.c_char_p, ctypes.c_void_p, ctypes.c_longlong, ctypes.c_size_t
    for name, result, arguments in (
            ("open", handle, [text, text, text, size]),
            ("close", None, [handle]),
            ("network", None, [handle, text, text, text]),
            ("message_from", ctypes.c_int, [handle, ms, text, text, text, text, text, text, ctypes.c_int, ms]),
            ("idle", None, [handle, ms]),
            ("next_call", ctypes.c_int, [handle, ctypes.POINTER(ms)]),
            ("take_line", ctypes.c_int, [handle, text, size, text, size, ctypes.POINTER(ctypes.c_int)]),
            ("line_sent", None, [handle, ms]),
            ("network_stopped", None, [handle, text]),
            ("now", ms, []),
            ("is_request", ctypes.c_int, [text])):
        function = getattr(library, "biocompat_driver_" + name)
        function.restype, function.argtypes = result, arguments
    return library


def utf8(text):
    return (text or "").encode("utf-8", errors="replace")


class Biocompat(callbacks.Plugin):
    """Answers !cp DATE DATE with a compatibility reading, three or four lines
    a little over 2 seconds apart, in the channels where it is enabled
    ("config channel #channel plugins.Biocompat.enabled True") and in private
    messages. Its commands cp and compatibility are the same request."""

    threaded = False

    def __init__(self, irc):
        super().__init__(irc)
        self._c = load_driver(os.environ.get(DRIVER_VARIABLE) or installed_driver())
        path = self.registryValue("library")
        error = ctypes.create_string_buffer(LINE_MAX)
        # reports_sent: the driver asks for a reading's next line only once
        # outFilter has seen the last one go, so Limnoria's queue never
        # bunches a reading up.
        self._driver = self._c.biocompat_driver_open(utf8(path), b"reports_sent=1", error, LINE_MAX)
        if not self._driver:
            raise callbacks.Error("Biocompat: %s" % error.value.decode("utf-8", "replace"))
        self._routes = set()  # the networks it was given messages from
        self._joined = {}  # (network, channel, nick), folded: when seen joining, on the driver's clock
        self._unsent = None  # (network, command, args) of a reading's line queued, not yet sent
        self._scheduled = False
        log.info("Biocompat: plug-in %s", path or "installed beside the driver")
        self._take_and_schedule()

    def die(self):
        # Nothing more of a reading goes out from this instance.
        if self._scheduled:
            schedule.removeEvent(EVENT)
            self._scheduled = False
        for route in self._routes:
            self._c.biocompat_driver_network_stopped(self._driver, utf8(route))
        self._c.biocompat_driver_close(self._driver)
        self._driver = None
        super().die()

    def _is_request(self, text):
        return bool(self._c.biocompat_driver_is_request(utf8(text)))

    def _take_and_schedule(self):
        """Queues what the driver gives, each line on its network, then puts
        one event in Limnoria's schedule for the driver's next call."""
        route, line = ctypes.create_string_buffer(LINE_MAX), ctypes.create_string_buffer(LINE_MAX)
        role = ctypes.c_int()
        while self._c.biocompat_driver_take_line(self._driver, route, LINE_MAX, line, LINE_MAX, ctypes.byref(role)):
            network = route.value.decode("utf-8", "replace")
            irc = next((irc for irc in world.ircs if irc.network == network and not getattr(irc, "zombie", False)), None)
            if irc is None:
                continue
            message = ircmsgs.IrcMsg(line.value.decode("utf-8", "replace"))
            if role.value == LINE_READING:
                self._unsent = (network, message.command, message.args)
            irc.queueMsg(message)
        if self._scheduled:
            schedule.removeEvent(EVENT)
            self._scheduled = False
        at = ctypes.c_longlong()
        if self._c.biocompat_driver_next_call(self._driver, ctypes.byref(at)):
            delay = max((at.value - self._c.biocompat_driver_now()) / 1000.0, 0.001)
            # Limnoria's schedule is on the wall clock: only the delay carries over.
            schedule.addEvent(self._on_event, time.time() + delay, EVENT)
            self._scheduled = True

    def _on_event(self):
        self._scheduled = False
        if self._driver:
            self._c.biocompat_driver_idle(self._driver, -1)
            self._take_and_schedule()

    def outFilter(self, irc, msg):
        # Called as Limnoria sends a message; it may be a copy of the one queued.
        if self._unsent is not None and self._driver and self._unsent == (irc.network, msg.command, msg.args):
            self._unsent = None
            self._c.biocompat_driver_line_sent(self._driver, -1)
            self._take_and_schedule()
        return msg

    def _answered_here(self, irc, msg):
        """Whether a message is one this plugin answers."""
        if ircmsgs.isCtcp(msg) and not ircmsgs.isAction(msg):
            return False
        target = msg.args[0]
        if irc.isChannel(target):
            return bool(self.registryValue("enabled", target, irc.network))
        return ircutils.strEqual(target, irc.nick)

    def doJoin(self, irc, msg):
        # Who joins from now is timed; who is there as the bot joins was there before.
        for channel in msg.args[0].split(","):
            key = (irc.network, ircutils.toLower(channel))
            if ircutils.strEqual(msg.nick, irc.nick):
                self._joined = {k: v for k, v in self._joined.items() if k[:2] != key}
            else:  # bounded: the oldest time is forgotten, and so counts as "there before"
                self._joined.pop(key + (ircutils.toLower(msg.nick),), None)
                if len(self._joined) >= 65536:
                    self._joined.pop(next(iter(self._joined)))
                self._joined[key + (ircutils.toLower(msg.nick),)] = self._c.biocompat_driver_now()

    def _standing(self, irc, nick):
        """Voice or more in a channel shared with the sender, and since when
        they are in one (the longest)."""
        voiced, since = 0, IN_NO_CHANNEL
        for name, channel in irc.state.channels.items():
            if nick in channel.users:
                voiced |= int(nick in channel.voices or nick in channel.halfops or nick in channel.ops)
                key = (irc.network, ircutils.toLower(name), ircutils.toLower(nick))
                since = min(since, self._joined.get(key, SINCE_JOINED))
        return voiced, since

    def _request(self, irc, msg, text):
        route = utf8(irc.network)
        self._routes.add(irc.network)
        # How the network folds names and tells channels, as it said on joining.
        for key in ("CASEMAPPING", "CHANTYPES"):
            value = irc.state.supported.get(key)
            if isinstance(value, str):
                self._c.biocompat_driver_network(self._driver, route, key.encode(), utf8(value))
        user_host = "%s@%s" % (msg.user, msg.host) if msg.user or msg.host else ""
        account = (getattr(msg, "server_tags", None) or {}).get("account") or ""
        self._c.biocompat_driver_message_from(self._driver, -1, route, utf8(msg.args[0]), utf8(msg.nick),
                                              utf8(user_host), utf8(account), utf8(text),
                                              *self._standing(irc, msg.nick))
        self._take_and_schedule()

    def doPrivmsg(self, irc, msg):
        if self._driver and self._answered_here(irc, msg):
            self._request(irc, msg, msg.args[1])

    def invalidCommand(self, irc, msg, tokens):
        # "!cp ..." in private, or with "!" as a command character: the
        # plug-in answers it (doPrivmsg), so it is no invalid command.
        if self._driver and self._answered_here(irc, msg) and self._is_request(msg.args[1]):
            irc.noReply()

    def _command(self, irc, msg, word, text):
        # As a command of its own ("cplim: cp 11.11.1981 12.12.1980"); when the
        # message itself is the request, doPrivmsg has answered it already.
        if self._driver and self._answered_here(irc, msg) and not self._is_request(msg.args[1]):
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
