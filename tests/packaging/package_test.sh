#!/usr/bin/env bash
# The Debian package as an operator and a host developer meet it.
#   package_test.sh STEP BUILD_DIR WORK_DIR [ARG...]
# "build" makes the package from BUILD_DIR and extracts it into
# WORK_DIR/root; every other step works on that.
set -euo pipefail

step=$1 build=$2 work=$3
shift 3
root=$work/root
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
# A step that cannot run here skips (exit 77), except in CI (CI=true) and
# under make test (BIOCOMPAT_NO_SKIPS=1): there it fails, unless README.md
# names its reason under "Tests that may be skipped".
skip() {
    if [ "${CI:-}" = true ] || [ "${BIOCOMPAT_NO_SKIPS:-}" = 1 ]; then
        grep -qF -- "- \`$1\`:" "$here/../../README.md" ||
            fail "would skip ($1), which fails under CI=true and make test: README.md does not name this reason"
    fi
    echo "SKIP: $*"
    exit 77
}
deb() { ls "$work"/out/biocompat_*.deb; }

case $step in
build)
    version=$1
    rm -rf "$work" && mkdir -p "$work/out"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log"; fail "cpack failed"; }
    [ -f "$work/out/biocompat_${version}_amd64.deb" ] ||
        fail "no biocompat_${version}_amd64.deb in $work/out: $(ls "$work/out")"
    dpkg-deb -x "$(deb)" "$root"
    ;;

files)  # ARG: the list of files the package must hold
    expected=$1
    diff -u "$expected" <(dpkg-deb -c "$(deb)" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort) ||
        fail "the package holds other files than $expected"
    [ "$(dpkg-deb -f "$(deb)" Package Architecture)" = $'Package: biocompat\nArchitecture: amd64' ] ||
        fail "package name or architecture: $(dpkg-deb -f "$(deb)" Package Architecture)"
    dpkg-deb -f "$(deb)" Depends | grep -q 'libc6' || fail "no libc6 in Depends"
    # Programs are executable, everything else is plain data; all root's.
    dpkg-deb -c "$(deb)" | awk '$1 !~ /^d/' | while read -r mode owner _ _ _ path; do
        [ "$owner" = root/root ] || fail "$path is owned by $owner"
        case $path in
        ./usr/bin/*) [ "$mode" = -rwxr-xr-x ] || fail "$path has mode $mode" ;;
        *) [ "$mode" = -rw-r--r-- ] || fail "$path has mode $mode" ;;
        esac
    done
    for unit in "$root"/usr/lib/systemd/system/biocompat-bot{,@}.service; do
        grep -qx 'ExecStart=/usr/bin/biocompat-bot --config %d/config' "$unit" ||
            fail "$unit does not start /usr/bin/biocompat-bot: $(grep ExecStart "$unit")"
    done
    ;;

dpkg)  # dpkg -i into a scratch root, then dpkg -r: nothing may be left
    admin=$work/dpkg-root/var/lib/dpkg
    rm -rf "$work/dpkg-root" && mkdir -p "$admin/info" "$admin/updates"
    touch "$admin/status" "$admin/available"
    dpkg=(dpkg --root="$work/dpkg-root" --log="$work/dpkg.log" --force-script-chrootless --force-depends)
    "${dpkg[@]}" -i "$(deb)" > "$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg -i failed"; }
    dpkg-query --root="$work/dpkg-root" -W -f='${Status}' biocompat | grep -qx 'install ok installed' ||
        fail "not installed"
    [ -f "$work/dpkg-root/usr/lib/libbiocompat.so" ] || fail "dpkg -i installed no library"
    # As if the operator had run "systemctl enable biocompat-bot@libera".
    mkdir -p "$work/dpkg-root/etc/systemd/system/multi-user.target.wants"
    ln -s /usr/lib/systemd/system/biocompat-bot@.service \
        "$work/dpkg-root/etc/systemd/system/multi-user.target.wants/biocompat-bot@libera.service"
    "${dpkg[@]}" -r biocompat > "$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg -r failed"; }
    left=$(cd "$work/dpkg-root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print)
    [ -z "$left" ] || fail "left after dpkg -r: $left"
    # The state of two units, as systemd leaves it, and the operator's
    # configuration: purge removes the state and keeps the configuration.
    for name in biocompat-bot biocompat-bot-libera; do
        mkdir -p "$work/dpkg-root/var/lib/private/$name"
        echo policy > "$work/dpkg-root/var/lib/private/$name/sts-policies"
        ln -s "private/$name" "$work/dpkg-root/var/lib/$name"
    done
    mkdir -p "$work/dpkg-root/var/lib/private/other" "$work/dpkg-root/etc/biocompat"
    echo 'nick = "kept"' > "$work/dpkg-root/etc/biocompat/libera.toml"
    "${dpkg[@]}" --purge biocompat > "$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg --purge failed"; }
    left=$(cd "$work/dpkg-root" && find . -path ./var/lib/dpkg -prune -o -path ./var/lib/private/other -o \
        -path './var/lib/*biocompat*' -print -o ! -type d -print | sort)
    [ "$left" = ./etc/biocompat/libera.toml ] && [ -d "$work/dpkg-root/var/lib/private/other" ] ||
        fail "after dpkg --purge, not the operator's configuration and another's state alone: $left"
    ;;

plain-install)  # cmake --install with a prefix of its own: the units follow it
    prefix=$work/prefix
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" > /dev/null
    grep -qx "ExecStart=$prefix/bin/biocompat-bot --config %d/config" \
        "$prefix/lib/systemd/system/biocompat-bot.service" ||
        fail "unit does not start $prefix/bin/biocompat-bot"
    [ -f "$prefix/include/biocompat/answer.h" ] || fail "no header under $prefix"
    ;;

cmake-consumer)  # find_package(biocompat) from the extracted package
    rm -rf "$work/consumer-cmake"
    cmake -S "$here/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
        -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF > "$work/consumer-cmake.log" 2>&1 ||
        { cat "$work/consumer-cmake.log"; fail "the consumer does not configure"; }
    cmake --build "$work/consumer-cmake" > "$work/consumer-cmake.log" 2>&1 ||
        { cat "$work/consumer-cmake.log"; fail "the consumer does not build"; }
    out=$("$work/consumer-cmake/consumer") || fail "the consumer failed: $out"
    echo "$out"
    [[ $out == "$root/usr/lib/libbiocompat.so: PRIVMSG #chan :"* ]] || fail "not the packaged plug-in: $out"
    if [ -f "$root/usr/lib/libbiocompat-driver.so" ]; then
        [ -x "$work/consumer-cmake/driver_consumer" ] || fail "no biocompat::driver for the consumer"
        out=$("$work/consumer-cmake/driver_consumer") || fail "the driver's consumer failed: $out"
        echo "$out"
    fi
    ;;

pkgconfig-consumer)  # the same host built with pkg-config
    export PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig PKG_CONFIG_PATH=
    version=$1
    [ "$(pkg-config --modversion biocompat)" = "$version" ] || fail "pkg-config knows no biocompat $version"
    plugin=$(pkg-config --variable=plugin biocompat)
    [ "$(realpath "$plugin")" = "$root/usr/lib/libbiocompat.so" ] || fail "plugin=$plugin"
    mkdir -p "$work/consumer-pc"
    # shellcheck disable=SC2046  # pkg-config's flags are words
    "${CC:-cc}" -Wall -Wextra -Werror $(pkg-config --cflags biocompat) -DBIOCOMPAT_PLUGIN="\"$plugin\"" \
        "$here/consumer/consumer.c" -o "$work/consumer-pc/consumer" -ldl || fail "the consumer does not build"
    out=$("$work/consumer-pc/consumer") || fail "the consumer failed: $out"
    echo "$out"
    ;;

example-host)  # the example host in C, built from the package as its comment says, answers
    export PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig PKG_CONFIG_PATH=
    source=$root/usr/share/doc/biocompat/examples/example_host.c
    [ -f "$source" ] || fail "the package holds no example host"
    mkdir -p "$work/example-host"
    # shellcheck disable=SC2046  # pkg-config's flags are words
    "${CC:-cc}" -Wall -Wextra -Werror $(pkg-config --cflags biocompat) \
        -DBIOCOMPAT_PLUGIN="\"$(pkg-config --variable=plugin biocompat)\"" \
        "$source" -o "$work/example-host/example_host" -ldl || fail "the example host does not build"
    out=$(printf '!cp 11.11.1981 12.12.1980\n' | timeout 60 "$work/example-host/example_host") ||
        fail "the example host failed: $out"
    echo "$out"
    [ "$(wc -l <<< "$out")" -eq 3 ] || fail "not three lines"
    # UTF-8 out, with the plug-in's colour codes (\x03NN) between the words.
    plain=$(head -n 1 <<< "$out" | sed 's/\x03[0-9]\{0,2\}//g')
    [ "$plain" = "PRIVMSG #example :Совместимость: физическая=80,06%, эмоциональная=49,95%, интеллектуальная=85,76%, интуитивная=62,46%" ] ||
        fail "not the reading of 11.11.1981 and 12.12.1980 in UTF-8: $plain"
    ;;

units)  # systemd's own checks of the packaged units
    command -v systemd-analyze > /dev/null || skip "no systemd-analyze here"
    # Verified as installed, but with the extracted bot in place of /usr/bin's
    # (verify needs ExecStart's program to exist).
    bot=$root/usr/bin/biocompat-bot
    [ -x "$bot" ] || bot=$(command -v true)
    units=$work/units && rm -rf "$units" && mkdir -p "$units"
    for unit in biocompat-bot.service biocompat-bot@.service; do
        sed "s#^ExecStart=/usr/bin/biocompat-bot#ExecStart=$bot#" "$root/usr/lib/systemd/system/$unit" > "$units/$unit"
    done
    # verify reports unknown keys and bad values on stderr but exits 0.
    out=$(systemd-analyze verify --man=no "$units/biocompat-bot.service" "$units/biocompat-bot@libera.service" 2>&1) ||
        fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
    # The hardening scores 1.1 ("OK"); 2.0 is the most it may score.
    for unit in biocompat-bot.service biocompat-bot@libera.service; do
        systemd-analyze security --offline=true --threshold=20 --no-pager "$units/$unit" > "$work/security.txt" 2>&1 ||
            { grep Overall "$work/security.txt"; fail "$unit is less hardened than it was"; }
        grep Overall "$work/security.txt"
    done
    ;;

man)  # each host's man page tells of every option its --help lists
    programs=("$root"/usr/bin/*)
    [ -e "${programs[0]}" ] || skip "the package holds no host yet"
    for program in "${programs[@]}"; do
        name=${program##*/}
        page=$root/usr/share/man/man1/$name.1.gz
        [ -f "$page" ] || fail "no man page for $name"
        text=$(gzip -dc "$page")
        for option in $("$program" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
            grep -qF -- "${option//-/\\-}" <<< "$text" || fail "$name(1) does not tell of $option"
        done
        if command -v groff > /dev/null; then
            # In a UTF-8 locale, and with LANG unset, where man formats for ASCII.
            for device in utf8 ascii; do
                warnings=$(groff -k -Kutf-8 -T"$device" -man -ww -z <<< "$text" 2>&1)
                [ -z "$warnings" ] || fail "$name(1) for -T$device: $warnings"
            done
        fi
    done
    ;;

console)  # the example request through the packaged console host
    console=$root/usr/bin/biocompat-console
    [ -x "$console" ] || skip "the package holds no biocompat-console yet"
    # The plug-in beside it, not the one in the build folder.
    "$console" --help | grep -qF -- "--plugin PATH=$root/usr/lib/libbiocompat.so" ||
        fail "the packaged console does not load the packaged plug-in"
    # No locale in the environment: the plug-in's own date and decimal forms.
    out=$(printf '!cp 11.11.1981 12.12.1980\n' | timeout 60 env -i PATH=/usr/bin:/bin "$console" --plain) ||
        fail "biocompat-console failed: $out"
    echo "$out"
    [ "$(wc -l <<< "$out")" -eq 3 ] || fail "not three lines"
    [ "$(head -n 1 <<< "$out")" = "[#console] <biocompat> Совместимость: физическая=80,06%, эмоциональная=49,95%, интеллектуальная=85,76%, интуитивная=62,46%" ] ||
        fail "not the reading of 11.11.1981 and 12.12.1980"
    ;;

adapters)  # each packaged adapter finds the packaged plug-in by itself
    limnoria=$root/usr/share/biocompat/limnoria/Biocompat/plugin.py
    [ -f "$limnoria" ] || fail "the package holds no Limnoria plugin"
    # The path the plugin computes, without Limnoria itself.
    path=$(python3 -c "
import ast, os, sys
tree = ast.parse(open(sys.argv[1]).read())
code = [n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == 'installed_driver']
namespace = {'os': os, '__file__': sys.argv[1]}
exec(compile(ast.Module(body=code, type_ignores=[]), sys.argv[1], 'exec'), namespace)
print(namespace['installed_driver']())" "$limnoria") || fail "cannot read the Limnoria plugin's path"
    [ "$path" = "$root/usr/lib/libbiocompat-driver.so" ] || fail "the Limnoria plugin looks for $path"
    tcl=$root/usr/lib/tcltk/biocompat/biocompat_tcl.so
    [ -f "$tcl" ] || skip "the package holds no Tcl extension"
    command -v tclsh > /dev/null || skip "no tclsh"
    out=$(printf 'load %s\nputs [biocompat::open]\nputs [join [biocompat::message #chan bob bob@host !cp] \\n]\n' "$tcl" |
        tclsh 2>&1) || fail "the Tcl extension failed: $out"
    echo "$out"
    [ "$(head -n 1 <<< "$out")" = "$root/usr/lib/libbiocompat.so" ] ||
        fail "the Tcl extension did not find the packaged plug-in"
    grep -q '^PRIVMSG #chan :' <<< "$out" || fail "the Tcl extension got no answer"
    ;;

example)  # the example configuration: every key, and it checks clean
    bot=$root/usr/bin/biocompat-bot
    example=$root/usr/share/doc/biocompat/examples/biocompat-bot.toml
    [ -x "$bot" ] || skip "the package holds no biocompat-bot yet"
    for option in $("$bot" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
        case $option in --help | --version | --config | --check-config) continue ;; esac
        key=${option#--}
        key=${key//-/_}
        grep -qE "^(# )?$key = " "$example" || fail "the example configuration has no $key"
    done
    # As docs/irc-bot.md has the operator install it.
    install -D -m 600 "$example" "$work/etc/biocompat/biocompat-bot.toml"
    # (irc.example.net is not looked up: the test asks no resolver.)
    out=$(BIOCOMPAT_CHECK_NO_RESOLVE=1 "$bot" --config "$work/etc/biocompat/biocompat-bot.toml" --check-config 2>&1) ||
        fail "the example configuration does not check clean: $out"
    echo "$out"
    ;;

boot)  # ARG: the container root (tools/container-root), unless BIOCOMPAT_CONTAINER_ROOT names one
    declare -f fail skip > "$work/steps.sh"
    BIOCOMPAT_CONTAINER_ROOT=${BIOCOMPAT_CONTAINER_ROOT:-$1} "$here/boot_test.sh" "$work" "$work/steps.sh"
    ;;

*) fail "unknown step $step" ;;
esac
