#!/usr/bin/env bash
# biocompat-bot --check-config as an operator runs it: its exit status and
# what it says, for good and bad configuration and password files.
#   check_config_test.sh BOT PLUGIN
set -uo pipefail

bot=$1
plugin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# The servers' names are not looked up: the test asks no resolver.
export BIOCOMPAT_CHECK_NO_RESOLVE=1
# Plug-in files for the configuration to name: one cut short, one others may write.
head -c 5000 "$plugin" > "$work/cut.so"
cp "$plugin" "$work/open.so" && chmod 666 "$work/open.so"
# State folders for --state-dir @W/NAME: one others may write, one of the bot's own.
mkdir -m 777 "$work/open-state" && mkdir -m 700 "$work/state"

# NAME | FILE CONTENTS (\n for line ends) | FILE MODE | PASSWORD FILE MODE (- for none) | MORE ARGUMENTS
# | EXPECTED STATUS | TEXT THE OUTPUT MUST HOLD (@ for the file's path)
rows=(
  'good file|server = "irc.example.net"\nchannel = ["#a"]|600|-||0|@: no problems'
  'good file, read-only|server = "irc.example.net"|400|-||0|@: no problems'
  'others may read it|server = "irc.example.net"|644|-||2|biocompat-bot: --config: @ may be read by others than its owner (mode 0644)'
  'a locale not installed|server = "irc.example.net"|600|-|--locale xx_YY|0|warning: the locale "xx_YY" (--locale or BIOCOMPAT_LOCALE) is not installed'
  'a locale not installed, from the file|server = "irc.example.net"\nlocale = "xx_YY.UTF-8"|600|-||0|the locale "xx_YY.UTF-8"'
  'the group may read it|server = "irc.example.net"|640|-||2|chmod 600 @'
  'the group may write it|server = "irc.example.net"|620|-||2|@ may be written by others than its owner (mode 0620)'
  'not UTF-8|server = "irc.example.net"\nrealname = "caf\xe9"|600|-||2|@:2: realname: Encountered invalid utf-8 sequence'
  'plug-in cut short|server = "s"\nplugin = "cut.so"|600|-||2|cut.so: cut short'
  'plug-in others may write|server = "s"\nplugin = "open.so"|600|-||2|open.so may be written by others'
  'each problem with its line|server = "irc.example.net"\nnick = "two words"\ncolour = 1\nno_tls = "yes"|600|-||2|@:2: nick: not a usable nick\nbiocompat-bot: @:3: colour: unknown key\nbiocompat-bot: @:4: no_tls: expected true or false'
  'no server anywhere|nick = "n"|600|-||2|--server is required'
  'server on the command line|nick = "n"|600|-|--server irc.example.net|0|no problems'
  'command line checked too|server = "irc.example.net"|600|-|--connect-timeout 0|2|--connect-timeout'
  'conflicting options|server = "irc.example.net"\nno_tls = true\ninsecure = true\nfingerprint = "'"$(printf 'AB%.0s' {1..32})"'"|600|-||2|--insecure turns off the checks'
  'options for an STS upgrade|server = "irc.example.net"\nno_tls = true\ninsecure = true|600|-||0|no problems'
  'password file beside it|server = "s"\nsasl_user = "u"\nsasl_password_file = "bot.password"|600|600||0|no problems'
  'password file others may read|server = "s"\nsasl_user = "u"\nsasl_password_file = "bot.password"|600|604||2|bot.password may be read by others than its owner'
  'password file missing|server = "s"\nsasl_user = "u"\nsasl_password_file = "none"|600|-||2|none: No such file'
  'password in the environment|server = "s"\nsasl_user = "u"|600|-|ENV|0|no problems'
  'no password at all|server = "s"\nsasl_user = "u"|600|-||2|needs a password'
  'password in the clear|server = "s"\nsasl_password = "hunter2"|600|-||2|@:2: sasl_password: the password never stands in the configuration'
  'state folder others may write|server = "s"|600|-|--state-dir @W/open-state|0|warning: not keeping STS policies in the state folder: @W/open-state may be written by others than its owner (mode 0777)'
  'state folder of its own|server = "s"|600|-|--state-dir @W/state|0|biocompat-bot: @: no problems'
  'state folder missing|server = "s"|600|-|--state-dir @W/none|0|no problems'
)

for row in "${rows[@]}"; do
    IFS='|' read -r name contents mode password_mode arguments status expected <<< "$row"
    arguments=${arguments//@W/$work}
    config=$work/bot.toml
    printf '%b\n' "$contents" > "$config" && chmod "$mode" "$config"
    rm -f "$work/bot.password"
    if [ "$password_mode" != - ]; then
        echo secret > "$work/bot.password" && chmod "$password_mode" "$work/bot.password"
    fi
    environment=(env -u BIOCOMPAT_SASL_PASSWORD)
    if [ "$arguments" = ENV ]; then
        environment=(env BIOCOMPAT_SASL_PASSWORD=secret)
        arguments=
    fi
    # shellcheck disable=SC2086  # the arguments are words
    output=$("${environment[@]}" "$bot" --config "$config" --check-config $arguments 2>&1)
    actual=$?
    expected=${expected//@W/$work}
    expected=$(printf '%b' "${expected//@/$config}")
    if [ "$actual" != "$status" ] || [[ $output != *"$expected"* ]]; then
        echo "FAIL: $name: exit status $actual (expected $status), output:"
        echo "$output" | sed 's/^/    /'
        echo "  expected it to hold: $expected"
        failures=$((failures + 1))
    fi
done
[ -e "$work/none" ] && { echo "FAIL: --check-config made the missing state folder"; failures=$((failures + 1)); }

# Without /proc the sealed copy of the plug-in cannot be made: the check
# says so, with the status and the words the real start gives (which needs
# a mount namespace of its own: root, or user namespaces).
printf 'server = "127.0.0.1:1"\nno_tls = true\n' > "$work/bot.toml" && chmod 600 "$work/bot.toml"
if unshare -m true 2> /dev/null; then
    for mode in --check-config start; do
        arguments=--check-config
        [ "$mode" = start ] && arguments=--allow-root
        output=$(unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh \
            "$bot" --config "$work/bot.toml" --plugin "$plugin" $arguments 2>&1)
        actual=$?
        if [ "$actual" != 2 ] || [[ $output != *"cannot load the plug-in "*": cannot copy it into memory"* ]]; then
            echo "FAIL: no /proc, $mode: exit status $actual (expected 2), output:"
            echo "$output" | sed 's/^/    /'
            failures=$((failures + 1))
        fi
    done
else
    echo "SKIP: no /proc: no mount namespace can be made here"
fi

echo "$(( ${#rows[@]} - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
