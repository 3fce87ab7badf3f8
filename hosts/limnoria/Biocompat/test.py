"""
The plugin in Limnoria's own test harness (supybot-test), with the real
plug-in, whose own clock paces a reading at a little over 2 s a line: each
test waits for the lines it expects, up to a generous number of turns of
Limnoria's loop, and never asserts on elapsed time. Installed, the plugin
finds the driver and the plug-in beside it; run from the source tree, the
environment names them (BIOCOMPAT_DRIVER, BIOCOMPAT_PLUGIN).
"""

import os
import time

from supybot import conf, drivers, ircmsgs
from supybot.test import ChannelPluginTestCase

EXAMPLE = "!cp 11.11.1981 12.12.1980"
# The example reading's three lines, as far as no locale changes them.
READING = (
    "\x0310Совместимость: \x0304физическая=",
    "\x0310Идеальная совместимость физических ритмов. Женщину мало привлекает этот мужчина в душевном плане.",
    "\x0310Мужчина использует максимум услилий, чтобы завоевать такую женщину, ее же может привлекать ум "
    "мужчины или его длинный язык. Существует понимание друг друга на бессознательном уровне.",
)
BUSY = "Подождите, выполняется предыдущий запрос!"
TURNS = 3000  # of Limnoria's loop, 10 ms apart at least: far more than any reading takes


class BiocompatTestCase(ChannelPluginTestCase):
    plugins = ("Biocompat",)

    def setUp(self):
        # Read when the plugin loads, which the harness's setUp does.
        conf.supybot.plugins.Biocompat.library.setValue(os.environ.get("BIOCOMPAT_PLUGIN", ""))
        super().setUp()
        conf.supybot.plugins.Biocompat.enabled.getSpecific(network=self.irc.network,
                                                           channel=self.channel).setValue(True)

    def say(self, nick, text, to=None):
        self.irc.feedMsg(ircmsgs.privmsg(to or self.channel, text, prefix="%s!%s@example.org" % (nick, nick)))

    def lines(self, count, turns=TURNS):
        """The next count messages Limnoria sends, waiting for them."""
        out = []
        for _ in range(turns):
            message = self.irc.takeMsg()
            if message is not None:
                out.append((message.command, message.args[0], message.args[1]))
                if len(out) == count:
                    break
                continue
            time.sleep(0.01)
            drivers.run()
        return out

    def reading_lines(self, count):
        """The next count PRIVMSG lines, and the notices sent among them."""
        lines = []
        while sum(1 for line in lines if line[0] == "PRIVMSG") < count:
            more = self.lines(1)
            if not more:
                break
            lines += more
        # A busy notice to one kept carries their place and wait after the
        # plug-in's text: only the text is compared.
        return ([line for line in lines if line[0] == "PRIVMSG"],
                [(kind, target, BUSY if text.startswith(BUSY) else text)
                 for kind, target, text in lines if kind != "PRIVMSG"])

    def run_for(self, seconds):
        """Limnoria's loop for a while, which must send nothing."""
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            self.assertEqual(self.lines(1, turns=1), [])

    def assertReading(self, lines, target="#test"):
        self.assertEqual(len(lines), 3, lines)
        for line, expected in zip(lines, READING):
            self.assertEqual(line[:2], ("PRIVMSG", target))
            self.assertTrue(line[2].startswith(expected), (line, expected))
        self.assertEqual([line[2] for line in lines[1:]], list(READING[1:]))

    def testTheExampleRequestIsReadInOrder(self):
        self.say("alice", EXAMPLE)
        self.assertReading(self.lines(3))

    def testARequestThatBeginsWithFormattingIsReadAsAPlainOne(self):
        for text in ("\x02" + EXAMPLE, "\x0304!cp\x03 11.11.1981 12.12.1980"):
            with self.subTest(text=repr(text)):
                self.say("alice", text)
                self.assertReading(self.lines(3))
                self.run_for(3.0)  # and nothing more

    def testASecondAskerIsToldToWaitThenReadAfterTheFirst(self):
        self.say("alice", EXAMPLE)
        first = self.lines(1)
        self.say("bob", EXAMPLE)
        readings, notices = self.reading_lines(5)
        self.assertEqual(notices, [("NOTICE", "bob", BUSY)])
        self.assertReading(first + readings[:2])
        self.assertReading(readings[2:], target="#test")
        self.run_for(3.0)  # bob is read once

    def testARequestJustAsAReadingEndsIsStillRead(self):
        # The plug-in ends a reading with the first idle call a little over
        # 2 s after its last line, and settles 0.1 s later: carl asks at once,
        # just after that call, and once it has settled.
        for after in (0.0, 2.05, 2.15):
            with self.subTest(after=after):
                self.say("alice", EXAMPLE)
                self.assertReading(self.lines(3))
                self.run_for(after)
                self.say("carl", EXAMPLE)
                # Asked before the plug-in knows the reading has ended, carl
                # is told to wait once, and then read all the same.
                reading, notices = self.reading_lines(3)
                self.assertReading(reading)
                self.assertIn(notices, ([], [("NOTICE", "carl", BUSY)]))
                self.run_for(2.5)  # carl's reading ends before alice asks again

    def testAPrivateRequestIsReadInPrivate(self):
        self.say("alice", EXAMPLE, to=self.irc.nick)
        self.assertReading(self.lines(3), target="alice")
