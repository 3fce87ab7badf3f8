#!/usr/bin/env bash
# The package as an operator runs it: a Debian 12 root booted with systemd
# in a container of its own (systemd-nspawn, loopback only, every change
# in an overlay), the .deb installed with dpkg, both units (the single bot
# and one of the template) started at once against the container's ngIRCd,
# and a user in the channel sees both answer.
# systemd sees the bot: each unit is active only once its bot is in its
# channel (Type=notify), shows what it does in systemctl status, takes
# systemctl reload (a channel added is joined on the same connection), and
# journalctl -p warning holds its warnings alone.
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
for bot in biocompat-bot:boot-one two:boot-two; do
    file=${bot%%:*} nick=${bot##*:}
    printf 'server = "127.0.0.1:6667"\nno_tls = true\nnick = "%s"\nchannel = ["#boot"]\n' "$nick" \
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

inside sh -c 'dpkg -i /mnt/package/biocompat_*.deb' > "$stage/dpkg.log" 2>&1 ||
    { cat "$stage/dpkg.log"; fail "dpkg -i in the container failed"; }
inside sh -c 'install -d -m 755 /etc/biocompat && install -m 600 /mnt/etc/*.toml /etc/biocompat/'
units=(biocompat-bot.service biocompat-bot@two.service)
inside systemctl enable --now "${units[@]}" > "$stage/enable.log" 2>&1 ||
    { cat "$stage/enable.log"; inside journalctl --no-pager -n 50; fail "the units did not start"; }

out=$(nsenter -t "$leader" -n -- "$here/irc_probe.py" 127.0.0.1 6667 '#boot' '!cp 11.11.1981 12.12.1980' \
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
    grep -q 'Status: "connected to 127.0.0.1:6667, in 1 of 1 channels"' "$stage/status.txt" ||
        { cat "$stage/status.txt"; fail "systemctl status $unit shows no STATUS of the bot"; }
done

# systemctl reload with a channel added (and the realname changed, which
# takes a restart): the bot joins it on the connection it has.
unit=biocompat-bot.service
pid=$(inside systemctl show -P MainPID "$unit")
printf 'server = "127.0.0.1:6667"\nno_tls = true\nnick = "boot-one"\nrealname = "changed"\nchannel = ["#boot", "#added"]\n' \
    > "$stage/etc/biocompat-bot.toml"
inside install -m 600 /mnt/etc/biocompat-bot.toml /etc/biocompat/
inside systemctl reload "$unit" || { inside journalctl --no-pager -n 30 -u "$unit"; fail "systemctl reload $unit failed"; }
# (In the channel is enough: the plug-in may still be busy with its answer.)
out=$(nsenter -t "$leader" -n -- "$here/irc_probe.py" 127.0.0.1 6667 '#added' '' boot-one 2>&1) || {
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

# A bot that cannot reach its server stays activating, saying so, and
# becomes active only once it is in its channel.
printf 'server = "127.0.0.1:6667"\nno_tls = true\nnick = "boot-three"\nchannel = ["#boot"]\n' \
    > "$stage/etc/three.toml"
inside install -m 600 /mnt/etc/three.toml /etc/biocompat/
inside systemctl stop ngircd.service
inside systemctl start --no-block biocompat-bot@three.service
for _ in $(seq 100); do
    case $(inside systemctl show -P StatusText biocompat-bot@three.service) in *"to reconnect"*) break ;; esac
    sleep 0.1
done
three="$(inside systemctl show -P ActiveState biocompat-bot@three.service): $(inside systemctl show -P StatusText biocompat-bot@three.service)"
case $three in "activating: waiting "*" s to reconnect (no connection to 127.0.0.1:6667)") ;;
    *) fail "biocompat-bot@three without a server: $three, not activating and waiting" ;; esac
inside systemctl start ngircd.service
for _ in $(seq 300); do
    [ "$(inside systemctl show -P ActiveState biocompat-bot@three.service)" = activating ] || break
    sleep 0.1
done
[ "$(inside systemctl show -P ActiveState biocompat-bot@three.service)" = active ] ||
    { inside journalctl --no-pager -n 30 -u biocompat-bot@three.service; fail "biocompat-bot@three did not become active"; }
# READY carries the status of that moment: in the channel.
three=$(inside systemctl show -P StatusText biocompat-bot@three.service)
[ "$three" = "connected to 127.0.0.1:6667, in 1 of 1 channels" ] ||
    fail "biocompat-bot@three became active with the status: $three"
# A bot systemd cannot set up (here: no /etc/biocompat/missing.toml for its
# credential) fails at once, with no restart waiting.
inside systemctl start biocompat-bot@missing.service 2> /dev/null && fail "biocompat-bot@missing started"
for _ in $(seq 100); do
    sub=$(inside systemctl show -P SubState biocompat-bot@missing.service)
    case $sub in failed | auto-restart) break ;; esac
    sleep 0.1
done
status=$(inside systemctl show -P ExecMainStatus biocompat-bot@missing.service)
[ "$sub" = failed ] && [ "$status" = 243 ] ||
    fail "biocompat-bot@missing is $sub with exit status $status, not failed with 243 (CREDENTIALS) for good"
inside test -d /var/lib/private/biocompat-bot || fail "no state folder of biocompat-bot"
inside test -d /var/lib/private/biocompat-bot-two || fail "no state folder of biocompat-bot@two"
# The hardening of a running unit, as systemd sees it there.
for unit in "${units[@]}"; do
    inside systemd-analyze security --no-pager "$unit" | grep Overall | sed "s/^/$unit: /"
done
