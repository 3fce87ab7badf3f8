"""The Limnoria plugin's port of the fair share against the table of cases
that hosts/common/fair_share runs too (fair_share_cases.txt).

Usage: fair_share_cases.py CASES PLUGIN_FOLDER"""

import importlib.util
import os
import sys


def load_port(folder):
    path = os.path.join(folder, "fair_share.py")
    found = importlib.util.spec_from_file_location("fair_share", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def read_cases(path):
    cases = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("case "):
                cases.append({"name": line[5:], "settings": {}, "steps": []})
                continue
            words = line.split()
            if words[0] == "set":
                cases[-1]["settings"][words[1]] = words[2]
                continue
            expected = None
            if "=" in words:
                at = words.index("=")
                expected = words[at + 1]
                words = words[:at]
            cases[-1]["steps"].append((number, float(words[0]), words[1], words[2:], expected))
    return cases


def asker_of(port, arguments):
    asker = port.Asker("net", arguments[0], "", "#c")
    for word in arguments[1:]:
        if word.startswith("a:"):
            asker.account = word[2:]
        elif word.startswith("o:"):
            asker.origin = word[2:]
        elif word.startswith("@"):
            asker.place = word[1:]
    return asker


def run(port, case):
    settings = case["settings"]
    fair = port.FairShare(
        capacity=int(settings.get("capacity", 16)),
        wait=float(settings.get("wait", 120)),
        reading_cooldown=float(settings.get("cooldown", 60)),
        prefer_accounts=settings.get("prefer_accounts", "yes") == "yes",
    )
    failures = []
    start = 36000.0
    for number, seconds, verb, arguments, expected in case["steps"]:
        now = start + seconds
        got = None
        if verb == "chat":
            fair.chatted(asker_of(port, arguments), now)
        elif verb == "reading":
            fair.reading_for(asker_of(port, arguments), now)
        elif verb == "wait":
            got = "notice" if fair.wait(port.WaitingRequest(asker_of(port, arguments)), now) else "quiet"
        elif verb == "first":
            got = "yes" if fair.waiting_go_first(asker_of(port, arguments), now) else "no"
        elif verb == "take":
            taken = fair.take_next(now)
            got = taken.asker.nick if taken is not None else "none"
        elif verb == "waiting":
            got = str(fair.waiting(now))
        elif verb == "forget":
            fair.forget(asker_of(port, arguments))
        elif verb == "forget_origin":
            fair.forget_origin(arguments[0])
        else:
            failures.append("line %d: no step %s" % (number, verb))
            continue
        if got != expected:
            failures.append("line %d: %s gave %r, expected %r" % (number, verb, got, expected))
    return failures


def main():
    cases_path, folder = sys.argv[1], sys.argv[2]
    port = load_port(folder)
    cases = read_cases(cases_path)
    failed = 0
    for case in cases:
        failures = run(port, case)
        for failure in failures:
            print("%s: %s" % (case["name"], failure))
        failed += bool(failures)
    print("%d cases, %d failed" % (len(cases), failed))
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
