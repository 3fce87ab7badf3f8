#!/usr/bin/env bash
# Holds the bot's sources (hosts/bot/) to its layers. Each file lies in one
# layer's folder, and its includes of the bot's own headers name its own
# layer or one below it, in this order from the top:
#   service -> link -> core -> policy -> irc -> base
# Asio is read only in link/: a file elsewhere that includes <asio/...>, or a
# header of the bot that reads it (directly or through its own includes),
# fails too. Every breach is named with its file and line.
#
# usage: bot_layers.sh SOURCE_ROOT      checks SOURCE_ROOT/hosts/bot
#        bot_layers.sh --self-test      checks that planted breaches fail
set -euo pipefail

layers=(base irc policy core link service)

rank_of() {
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

# The bot's headers (paths under the root) a file includes, one a line.
bot_includes() {
  sed -n 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(hosts/bot/[^"]*\)".*@\1@p' "$1"
}

check() {
  local root=$1 bot=$1/hosts/bot
  local failed=0 file rel layer rank line number target target_layer target_rank
  if [ ! -d "$bot" ]; then
    echo "$0: no folder $bot" >&2
    return 2
  fi
  mapfile -t files < <(cd "$root" && find hosts/bot -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  if [ "${#files[@]}" -eq 0 ]; then
    echo "$0: no sources under $bot" >&2
    return 2
  fi

  # Which of the bot's headers read Asio, through any chain of includes.
  declare -A asio=()
  local changed=yes
  for rel in "${files[@]}"; do
    if grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<asio[/.]' "$root/$rel"; then asio[$rel]=1; fi
  done
  while [ "$changed" = yes ]; do
    changed=no
    for rel in "${files[@]}"; do
      [ -n "${asio[$rel]:-}" ] && continue
      while read -r target; do
        if [ -n "${asio[$target]:-}" ]; then
          asio[$rel]=1
          changed=yes
          break
        fi
      done < <(bot_includes "$root/$rel")
    done
  done

  for rel in "${files[@]}"; do
    file=$root/$rel
    layer=${rel#hosts/bot/}
    if [ "$layer" = "${layer%%/*}" ]; then
      echo "$rel: lies in no layer's folder (${layers[*]})"
      failed=1
      continue
    fi
    layer=${layer%%/*}
    rank=$(rank_of "$layer")
    if [ "$rank" -lt 0 ]; then
      echo "$rel: $layer/ is no layer (${layers[*]})"
      failed=1
      continue
    fi
    number=0
    while IFS= read -r line; do
      number=$((number + 1))
      case "$line" in
        *'#'*include*) ;;
        *) continue ;;
      esac
      target=$(sed -n 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(hosts/bot/[^"]*\)".*@\1@p' <<<"$line")
      if [ -n "$target" ]; then
        target_layer=${target#hosts/bot/}
        if [ "$target_layer" = "${target_layer%%/*}" ]; then
          target_rank=-1
        else
          target_layer=${target_layer%%/*}
          target_rank=$(rank_of "$target_layer")
        fi
        if [ "$target_rank" -lt 0 ]; then
          echo "$rel:$number: includes $target, which lies in no layer"
          failed=1
        elif [ "$target_rank" -gt "$rank" ]; then
          echo "$rel:$number: $layer/ includes $target, of the layer above it ($target_layer/)"
          failed=1
        elif [ "$layer" != link ] && [ -n "${asio[$target]:-}" ]; then
          echo "$rel:$number: $layer/ includes $target, which reads Asio (only link/ may)"
          failed=1
        fi
      elif [ "$layer" != link ] &&
        grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<asio[/.]' <<<"$line"; then
        echo "$rel:$number: $layer/ includes Asio (only link/ may)"
        failed=1
      fi
    done <"$file"
  done
  if [ "$failed" -ne 0 ]; then
    echo "$0: the includes above cross the layers (${layers[*]}: each sees only those before it)" >&2
    return 1
  fi
  echo "${#files[@]} files, every include within its layer or below"
}

# A small tree with one breach at a time: each must fail, and the tree
# without any must pass.
self_test() {
  local scratch
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  local bot=$scratch/hosts/bot
  mkdir -p "$bot"/{base,irc,policy,core,link,service}
  printf '#pragma once\n' >"$bot/base/clock.h"
  printf '#include "hosts/bot/base/clock.h"\n#include "hosts/common/x.h"\n' >"$bot/irc/message.h"
  printf '#include <asio/ip/tcp.hpp>\n#include "hosts/bot/irc/message.h"\n' >"$bot/link/socket.h"
  printf '#include "hosts/bot/link/socket.h"\n' >"$bot/link/loop.cpp"
  printf '#include "hosts/bot/irc/message.h"\n' >"$bot/service/main.cpp"
  if ! check "$scratch" >/dev/null 2>&1; then
    echo "self-test: a tree without a breach failed" >&2
    return 1
  fi
  local -a plants=(
    'irc/message.h|#include "hosts/bot/policy/rules.h"'
    'base/clock.h|#include "hosts/bot/irc/message.h"'
    'core/session.cpp|#include "hosts/bot/service/options.h"'
    'service/main.cpp|#include "hosts/bot/link/socket.h"'
    'policy/queue.h|#include <asio/steady_timer.hpp>'
    'irc/message.h|#include "hosts/bot/old_place.h"'
    'stray.h|#pragma once'
    'misc/stray.h|#pragma once'
  )
  local plant where text status
  for plant in "${plants[@]}"; do
    where=${plant%%|*}
    text=${plant#*|}
    cp -a "$bot" "$scratch/saved"
    mkdir -p "$(dirname "$bot/$where")"
    printf '%s\n' "$text" >>"$bot/$where"
    status=0
    check "$scratch" >/dev/null 2>&1 || status=$?
    rm -rf "$bot"
    mv "$scratch/saved" "$bot"
    if [ "$status" -ne 1 ]; then
      echo "self-test: $where with '$text' was not found out (status $status)" >&2
      return 1
    fi
  done
  echo "self-test: ${#plants[@]} planted breaches found, the clean tree passed"
}

case "${1:-}" in
  --self-test) self_test ;;
  "") echo "usage: $0 SOURCE_ROOT | --self-test" >&2; exit 2 ;;
  *) check "$1" ;;
esac
