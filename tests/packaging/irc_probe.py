#!/usr/bin/env python3
"""A user on an IRC server: waits until every bot named is in the channel,
asks them all one request, and succeeds when each has answered in it.
With an empty REQUEST, succeeds once they are all in the channel.

    irc_probe.py HOST PORT CHANNEL REQUEST BOT...

Every wait is bounded; what was seen is printed when one runs out."""
import socket
import sys
import time


def main():
    host, port, channel, request, *bots = sys.argv[1:]
    wanted = {bot.lower() for bot in bots}
    sock = socket.create_connection((host, int(port)), timeout=5)
    buffer = b""
    seen = []

    def send(line):
        sock.sendall(line.encode() + b"\r\n")

    def lines(deadline):
        nonlocal buffer
        while time.monotonic() < deadline:
            sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                data = sock.recv(4096)
            except socket.timeout:
                return
            if not data:
                raise SystemExit("the server closed the connection")
            buffer += data
            while b"\r\n" in buffer:
                raw, buffer = buffer.split(b"\r\n", 1)
                line = raw.decode("utf-8", "replace")
                seen.append(line)
                if line.startswith("PING"):
                    send("PONG" + line[4:])
                yield line

    def words(line):
        prefix = ""
        if line.startswith(":"):
            prefix, _, line = line[1:].partition(" ")
        return prefix.split("!")[0].lower(), line.split(" ")

    send("NICK probe")
    send("USER probe 0 * :probe")
    present = set()
    deadline = time.monotonic() + 90
    joined = False
    while not wanted <= present and time.monotonic() < deadline:
        for line in lines(min(deadline, time.monotonic() + 2)):
            nick, parts = words(line)
            if parts[0] == "001" and not joined:
                send("JOIN " + channel)
                joined = True
            elif parts[0] == "353":  # NAMES
                present |= {name.lstrip("@+").lower() for name in line.split(" :", 1)[-1].split()}
            elif parts[0] == "JOIN":
                present.add(nick)
            if wanted <= present:
                break
        if joined and not wanted <= present:
            send("NAMES " + channel)
    if not wanted <= present:
        sys.exit("not in %s within 90 s: %s\nseen:\n%s" % (channel, " ".join(sorted(wanted - present)), "\n".join(seen)))

    if not request:
        print("in %s: %s" % (channel, " ".join(sorted(wanted))))
        send("QUIT")
        return
    send("PRIVMSG %s :%s" % (channel, request))
    answered = {}
    deadline = time.monotonic() + 30
    while answered.keys() < wanted and time.monotonic() < deadline:
        for line in lines(deadline):
            nick, parts = words(line)
            if parts[0] == "PRIVMSG" and parts[1] == channel and nick in wanted and nick not in answered:
                answered[nick] = line
                if answered.keys() >= wanted:
                    break
    for nick, line in sorted(answered.items()):
        print(line)
    if answered.keys() < wanted:
        sys.exit("no answer within 30 s from: %s" % " ".join(sorted(wanted - answered.keys())))
    send("QUIT")


if __name__ == "__main__":
    main()
