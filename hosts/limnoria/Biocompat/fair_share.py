"""
Whom the plug-in serves next: the rule of hosts/common/fair_share, which the
other hosts share, for a plugin that cannot link it. A request told to wait
waits here (one per sender, the latest replacing the earlier, a bounded few,
forgotten after a while) and is handed to the plug-in once it is free. The
order, from first to last: senders who had no reading in the last cooldown;
senders logged in to an account (unless turned off); senders seen chatting
in the channel before their first request; the order in which they first
asked. Both are checked against the same table of cases
(tests/hosts/common/fair_share_cases.txt). Times are seconds, monotonic.
"""

import collections

MAX_READINGS_TRACKED = 1024


class Asker:
    """Who asks: origin (the network), nick (folded), account (empty: none
    known), place (the channel; empty for a private message)."""

    __slots__ = ("origin", "nick", "account", "place")

    def __init__(self, origin, nick, account="", place=""):
        self.origin, self.nick, self.account, self.place = origin, nick, account, place


class WaitingRequest:
    __slots__ = ("asker", "call", "context", "first_asked", "asked", "seen")

    def __init__(self, asker, call=None, context=None):
        self.asker, self.call, self.context = asker, call, context
        self.first_asked = self.asked = 0.0
        self.seen = False


class FairShare:
    def __init__(self, capacity=16, wait=120.0, reading_cooldown=60.0, prefer_accounts=True,
                 seen_capacity=4096):
        self.capacity = capacity
        self.wait_seconds = wait
        self.reading_cooldown = reading_cooldown
        self.prefer_accounts = prefer_accounts
        self.seen_capacity = seen_capacity
        self._waiting = []
        self._seen = collections.OrderedDict()  # (origin, place, nick), oldest first
        self._readings = {}  # ("n"|"a", origin, name) -> when
        self._readings_order = collections.deque()

    # The order of a request: smaller comes first.
    def _cooled(self, asker, now):
        def within(key):
            at = self._readings.get(key)
            return at is not None and now - at < self.reading_cooldown

        return within(("n", asker.origin, asker.nick)) or (
            bool(asker.account) and within(("a", asker.origin, asker.account)))

    def _is_seen(self, asker):
        return bool(asker.place) and (asker.origin, asker.place, asker.nick) in self._seen

    def _rank(self, asker, seen, first_asked, now):
        no_account = not self.prefer_accounts or not asker.account
        return (self._cooled(asker, now), no_account, not seen, first_asked)

    def _rank_of(self, request, now):
        return self._rank(request.asker, request.seen, request.first_asked, now)

    def chatted(self, asker, now):
        if not asker.place or self.seen_capacity == 0:
            return
        key = (asker.origin, asker.place, asker.nick)
        if key in self._seen:
            return
        while len(self._seen) >= self.seen_capacity:
            self._seen.popitem(last=False)
        self._seen[key] = now

    def reading_for(self, asker, now):
        order = self._readings_order
        while order and (now - order[0][1] >= self.reading_cooldown
                         or len(order) + 2 > MAX_READINGS_TRACKED):
            key, at = order.popleft()
            if self._readings.get(key) == at:
                del self._readings[key]
        keys = [("n", asker.origin, asker.nick)]
        if asker.account:
            keys.append(("a", asker.origin, asker.account))
        for key in keys:
            self._readings[key] = now
            order.append((key, now))

    def _drop_stale(self, now):
        self._waiting = [r for r in self._waiting if now - r.asked < self.wait_seconds]

    def waiting(self, now):
        self._drop_stale(now)
        return len(self._waiting)

    def empty(self):
        return not self._waiting

    def wait(self, request, now):
        """The plug-in told this request to wait: whether its busy notice
        should go out (once per sender while it waits)."""
        self._drop_stale(now)
        request.asked = now
        for same in self._waiting:
            if same.asker.origin == request.asker.origin and same.asker.nick == request.asker.nick:
                same.call, same.context = request.call, request.context
                same.asker.account, same.asker.place = request.asker.account, request.asker.place
                same.asked = now
                return False
        request.first_asked = now
        request.seen = self._is_seen(request.asker)
        if self.capacity == 0:
            return True
        if len(self._waiting) >= self.capacity:
            last = max(self._waiting, key=lambda r: self._rank_of(r, now))
            if not self._rank_of(request, now) < self._rank_of(last, now):
                return True
            self._waiting.remove(last)
        self._waiting.append(request)
        return True

    def _best(self, now):
        self._drop_stale(now)
        if not self._waiting:
            return None
        return min(self._waiting, key=lambda r: self._rank_of(r, now))

    def waiting_go_first(self, asker, now):
        best = self._best(now)
        if best is None:
            return False
        fresh = self._rank(asker, self._is_seen(asker), now, now)
        return self._rank_of(best, now)[:3] <= fresh[:3]

    def take_next(self, now):
        best = self._best(now)
        if best is not None:
            self._waiting.remove(best)
        return best

    def put_back(self, request):
        if len(self._waiting) < self.capacity:
            self._waiting.append(request)

    def forget(self, asker):
        self._waiting = [r for r in self._waiting
                         if not (r.asker.origin == asker.origin and r.asker.nick == asker.nick)]

    def forget_origin(self, origin):
        self._waiting = [r for r in self._waiting if r.asker.origin != origin]
