#!/usr/bin/env bash
# The package as an operator runs it: a Debian 12 root booted with systemd
# in a container of its own (systemd-nspawn, loopback only, every change
# in an overlay), the .deb installed with dpkg, both units (the single bot
# and one of the template) started at once against the container's ngIRCd,
# and a user in the channel sees both answer.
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
