#!/usr/bin/env bash
# The package as an operator runs it: a Debian 12 root booted with systemd
# in a container of its own (systemd-nspawn, loopback only, every change
# in an overlay), the .deb installed with dpkg, both units (the single bot
# and one of the template) started at once against an ngIRCd of the test's
# own, and a user in the channel sees both answer.
# systemd sees the bot: each unit is active once its bot has connected (or
# failed to: a server that cannot be reached never holds a start), shows
# what it does in systemctl status, takes systemctl reload (a channel added
# is joined on the same connection; a file with problems fails the reload
# and names the operator's file), runs as a user of its own, scores 2.0 or
# less in systemd-analyze security, and journalctl -p warning holds its
# warnings alone. Purging the package removes the bots' state.
#   boot_test.sh WORK_DIR SKIP_FUNCTIONS
# The container's root, made by tools/container-root, is the folder
# BIOCOMPAT_CONTAINER_ROOT names.
set -euo pipefail

work=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=/dev/null
source "$2"  # fail and skip, as the other steps have them

[ "$(id -u)" -eq 0 ] || skip "not running as root"
base=${BIOCOMPAT_CONTAINER_ROOT:-}
[ -n "$base" ] && [ -f "$base/.biocompat-container-root" ] ||
    skip "no container root (tools/container-root ${base:-DIR} makes it)"
command -v systemd-nspawn > /dev/null || skip "no systemd-nspawn (Debian's systemd-container)"

stage=$work/boot
rm -rf "$stage" && mkdir -p "$stage/etc"
# The server the bots use: the test's own, on a port of its own, run in the
# foreground and stopped by its pid (Debian's unit forks without a pid
# file, and its stop need not reach the daemon).
port=16667
printf '[Global]\nName = irc.boot\nListen = 127.0.0.1\nPorts = %s\n[Limits]\nMaxConnectionsIP = 0\n[Options]\nDNS = no\nIdent = no\nPAM = no\n' \
    "$port" > "$stage/etc/ngircd.conf"
for bot in biocompat-bot:boot-one two:boot-two; do
    file=${bot%%:*} nick=${bot##*:}
    printf 'server = "127.0.0.1:%s"\nno_tls = true\nnick = "%s"\nchannel = ["#boot"]\n' "$port" "$nick" \
        > "$stage/etc/$file.toml"
done

systemd-nspawn --quiet --directory="$base" --volatile=overlay --private-network --register=no --keep-unit \
    --bind-ro="$work/out:/mnt/package" --bind-ro="$stage/etc:/mnt/etc" --boot --console=pipe \
    > "$stage/nspawn.log" 2>&1 < /dev/null &
nspawn=$!
stop() {
    kill "$nspawn" 2> /dev/null || return 0
    for _ in $(seq 100); do kill -0 "$nspawn" 2> /dev/null || return 0; sleep 0.2; done
    kill -KILL "$nspawn" 2> /dev/null || true
}
trap stop EXIT

# The container's init, once systemd has booted it.
leader=
for _ in $(seq 300); do
    leader=$(pgrep -P "$nspawn" | head -n 1) || true
    if [ -n "$leader" ]; then
        state=$(nsenter -t "$leader" -a -- systemctl is-system-running 2> /dev/null) || true
        case $state in running | degraded) break ;; esac
    fi
    kill -0 "$nspawn" 2> /dev/null || { cat "$stage/nspawn.log"; fail "systemd-nspawn ended"; }
    sleep 0.2
done
case ${state:-} in running | degraded) ;; *) cat "$stage/nspawn.log"; fail "the container did not boot: ${state:-no init}" ;; esac
inside() { nsenter -t "$leader" -a -- "$@"; }
listening() { nsenter -t "$leader" -n -- bash -c ": 2> /dev/null > /dev/tcp/127.0.0.1/$port"; }
ngircd=
start_server() {
    ngircd=$(inside sh -c 'ngircd --nodaemon --config /mnt/etc/ngircd.conf > /run/test-ngircd.log 2>&1 & echo $!')
    for _ in $(seq 100); do listening && return 0; sleep 0.1; done
    inside cat /run/test-ngircd.log
    fail "ngIRCd did not listen on 127.0.0.1:$port"
}
stop_server() {
    inside sh -c "kill $ngircd"  # the shell's kill: a minimal Debian has no /bin/kill
    for _ in $(seq 100); do
        if ! inside sh -c "kill -0 $ngircd" 2> /dev/null && ! listening; then return 0; fi
        sleep 0.1
    done
    fail "ngIRCd (pid $ngircd in the container) did not stop, or 127.0.0.1:$port is still taken"
}
start_server

inside sh -c 'dpkg -i /mnt/package/biocompat_*.deb' > "$stage/dpkg.log" 2>&1 ||
    { cat "$stage/dpkg.log"; fail "dpkg -i in the container failed"; }
inside sh -c 'install -d -m 755 /etc/biocompat && install -m 600 /mnt/etc/*.toml /etc/biocompat/'
units=(biocompat-bot.service biocompat-bot@two.service)
inside systemctl enable --now "${units[@]}" > "$stage/enable.log" 2>&1 ||
    { cat "$stage/enable.log"; inside journalctl --no-pager -n 50; fail "the units did not start"; }

out=$(nsenter -t "$leader" -n -- "$here/irc_probe.py" 127.0.0.1 "$port" '#boot' '!cp 11.11.1981 12.12.1980' \
    boot-one boot-two 2>&1) || {
    echo "$out"
    inside journalctl --no-pager -n 80 -u biocompat-bot.service -u biocompat-bot@two.service
    fail "both bots did not answer in the container"
}
echo "$out"
for unit in "${units[@]}"; do
    [ "$(inside systemctl show -P ActiveState "$unit")" = active ] || fail "$unit is not active"
    [ "$(inside systemctl show -P NRestarts "$unit")" = 0 ] || fail "$unit was restarted"
done
for unit in "${units[@]}"; do
    inside systemctl status --no-pager "$unit" > "$stage/status.txt" 2>&1 || true
    grep -q "Status: \"connected to 127.0.0.1:$port, in 1 of 1 channels\"" "$stage/status.txt" ||
        { cat "$stage/status.txt"; fail "systemctl status $unit shows no STATUS of the bot"; }
done
# Each bot a user of its own.
uids=()
for unit in "${units[@]}"; do
    uids+=("$(inside stat -c %u "/proc/$(inside systemctl show -P MainPID "$unit")")")
done
[ "${uids[0]}" != "${uids[1]}" ] || fail "${units[*]} run as one user (${uids[0]})"
# Under systemd the journal stamps each line; the bot adds no time of its own.
if inside journalctl --no-pager -o cat -u biocompat-bot.service | grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}T'; then
    fail "the bot's journal lines carry a time of their own"
fi

# systemctl reload with a channel added (and the realname changed, which
# takes a restart): the bot joins it on the connection it has.
unit=biocompat-bot.service
pid=$(inside systemctl show -P MainPID "$unit")
printf 'server = "127.0.0.1:%s"\nno_tls = true\nnick = "boot-one"\nrealname = "changed"\nchannel = ["#boot", "#added"]\n' \
    "$port" > "$stage/etc/biocompat-bot.toml"
inside install -m 600 /mnt/etc/biocompat-bot.toml /etc/biocompat/
inside systemctl reload "$unit" || { inside journalctl --no-pager -n 30 -u "$unit"; fail "systemctl reload $unit failed"; }
# (In the channel is enough: the plug-in may still be busy with its answer.)
out=$(nsenter -t "$leader" -n -- "$here/irc_probe.py" 127.0.0.1 "$port" '#added' '' boot-one 2>&1) || {
    echo "$out"
    inside journalctl --no-pager -n 40 -u "$unit"
    fail "the reloaded bot did not join #added"
}
echo "$out"
[ "$(inside systemctl show -P MainPID "$unit")" = "$pid" ] || fail "the reload restarted $unit"
[ "$(inside systemctl show -P ActiveState "$unit")" = active ] || fail "$unit is not active after the reload"
journal=$(inside journalctl --no-pager -o cat -u "$unit")
[ "$(grep -c 'connecting to 127.0.0.1' <<< "$journal")" = 1 ] ||
    { echo "$journal"; fail "$unit connected again for the reload"; }
warnings=$(inside journalctl --no-pager -o cat -p warning -u "$unit")
grep -q 'reload: user and realname changed; that takes a restart' <<< "$warnings" ||
    { inside journalctl --no-pager -p warning -u "$unit"; fail "journalctl -p warning lacks the reload's warning"; }
# At warning level, none of the bot's ordinary lines.
if inside journalctl --no-pager -o cat -p warning -u "$unit" | grep -E 'joined #|registered as|connecting to'; then
    fail "journalctl -p warning shows lines below warning"
fi

# A reload of a file with problems fails, naming the operator's file (not
# the credential's copy), and the bot goes on as it was.
printf 'server = "127.0.0.1:%s"\nno_tls = true\nnick = "boot-one"\nchanels = ["#boot"]\n' \
    "$port" > "$stage/etc/biocompat-bot.toml"
inside install -m 600 /mnt/etc/biocompat-bot.toml /etc/biocompat/
since=$(inside date +%s)
if inside systemctl reload "$unit" 2> "$stage/reload.txt"; then
    inside journalctl --no-pager -n 30 -u "$unit"
    fail "systemctl reload $unit succeeded with an unknown key in the file"
fi
journal=$(inside journalctl --no-pager -o cat --since "@$since" -u "$unit")
grep -qF '/etc/biocompat/biocompat-bot.toml:4: chanels: unknown key (did you mean channel?)' <<< "$journal" ||
    { echo "$journal"; fail "the failed reload does not name /etc/biocompat/biocompat-bot.toml:4 and the key"; }
if grep -F /run/credentials <<< "$journal"; then fail "the failed reload names the credential's copy"; fi
[ "$(inside systemctl show -P MainPID "$unit")" = "$pid" ] || fail "the failed reload restarted $unit"
[ "$(inside systemctl show -P ActiveState "$unit")" = active ] || fail "$unit is not active after a failed reload"
out=$(nsenter -t "$leader" -n -- "$here/irc_probe.py" 127.0.0.1 "$port" '#added' '' boot-one 2>&1) ||
    { echo "$out"; fail "after the failed reload the bot left #added"; }

# --check-config looks the servers' names up: a name that does not resolve
# is a warning (no resolver answers in the container), one in /etc/hosts
# is none.
printf 'server = ["irc.boot:%s", "irc.nosuch.invalid"]\nnick = "typo"\n' "$port" > "$stage/etc/typo.toml"
inside install -m 600 /mnt/etc/typo.toml /etc/biocompat/
inside sh -c 'echo "127.0.0.1 irc.boot" >> /etc/hosts'
out=$(inside biocompat-bot --config /etc/biocompat/typo.toml --check-config 2>&1) ||
    { echo "$out"; fail "--check-config failed on a name that does not resolve; that is a warning"; }
grep -q '^biocompat-bot: warning: server irc.nosuch.invalid does not resolve (' <<< "$out" ||
    { echo "$out"; fail "--check-config does not warn of irc.nosuch.invalid"; }
if grep irc.boot <<< "$out"; then fail "--check-config warns of irc.boot, which /etc/hosts names"; fi

# A bot that cannot reach its server is started all the same (READY comes
# once the first attempt failed), and says what it waits for.
printf 'server = "127.0.0.1:%s"\nno_tls = true\nnick = "boot-three"\nchannel = ["#boot"]\n' "$port" \
    > "$stage/etc/three.toml"
inside install -m 600 /mnt/etc/three.toml /etc/biocompat/
stop_server
timeout 60 nsenter -t "$leader" -a -- systemctl start biocompat-bot@three.service ||
    { inside journalctl --no-pager -n 30 -u biocompat-bot@three.service; fail "biocompat-bot@three without a server did not start"; }
three="$(inside systemctl show -P ActiveState biocompat-bot@three.service): $(inside systemctl show -P StatusText biocompat-bot@three.service)"
case $three in "active: waiting "*" s to reconnect (no connection to 127.0.0.1:$port)") ;;
    *) fail "biocompat-bot@three without a server: $three, not active and waiting" ;; esac
start_server
for _ in $(seq 300); do
    [ "$(inside systemctl show -P StatusText biocompat-bot@three.service)" = "connected to 127.0.0.1:$port, in 1 of 1 channels" ] && break
    sleep 0.1
done
three=$(inside systemctl show -P StatusText biocompat-bot@three.service)
[ "$three" = "connected to 127.0.0.1:$port, in 1 of 1 channels" ] ||
    { inside journalctl --no-pager -n 30 -u biocompat-bot@three.service; fail "biocompat-bot@three, once the server is back: $three"; }
three_uid=$(inside stat -c %u "/proc/$(inside systemctl show -P MainPID biocompat-bot@three.service)")
[ "$three_uid" != "${uids[1]}" ] || fail "biocompat-bot@three and biocompat-bot@two run as one user ($three_uid)"
# Stopped, its status says nothing it no longer does.
inside systemctl stop biocompat-bot@three.service
three=$(inside systemctl show -P StatusText biocompat-bot@three.service)
case $three in "" | stopped) ;; *) fail "biocompat-bot@three, stopped, still says: $three" ;; esac

# A template instance without its configuration file fails at once, saying
# which file is missing, with no restart waiting.
inside systemctl start biocompat-bot@missing.service 2> /dev/null && fail "biocompat-bot@missing started"
for _ in $(seq 100); do
    sub=$(inside systemctl show -P SubState biocompat-bot@missing.service)
    case $sub in failed | auto-restart) break ;; esac
    sleep 0.1
done
status=$(inside systemctl show -P ExecMainStatus biocompat-bot@missing.service)
[ "$sub" = failed ] && [ "$status" = 2 ] ||
    fail "biocompat-bot@missing is $sub with exit status $status, not failed with 2 for good"
inside journalctl --no-pager -o cat -u biocompat-bot@missing.service |
    grep -qF '/etc/biocompat/missing.toml does not exist' ||
    { inside journalctl --no-pager -u biocompat-bot@missing.service; fail "biocompat-bot@missing does not name its missing file"; }
inside test -d /var/lib/private/biocompat-bot || fail "no state folder of biocompat-bot"
inside test -d /var/lib/private/biocompat-bot-two || fail "no state folder of biocompat-bot@two"
# The hardening of a running unit, as systemd sees it there: 2.0 at most.
for unit in "${units[@]}"; do
    inside systemd-analyze security --no-pager --threshold=20 "$unit" > "$stage/security.txt" 2>&1 ||
        { cat "$stage/security.txt"; fail "$unit scores above 2.0 in systemd-analyze security"; }
    grep Overall "$stage/security.txt" | sed "s/^/$unit: /"
done

# Purge: the bots are stopped, their state goes (the folders and systemd's
# links to them), the operator's configuration stays.
inside dpkg --purge biocompat > "$stage/purge.log" 2>&1 || { cat "$stage/purge.log"; fail "dpkg --purge failed"; }
left=$(inside sh -c 'ls -d /var/lib/private/biocompat-bot* /var/lib/biocompat-bot* 2> /dev/null' || true)
[ -z "$left" ] || fail "left after dpkg --purge: $left"
inside test -f /etc/biocompat/biocompat-bot.toml || fail "dpkg --purge removed the operator's /etc/biocompat"
