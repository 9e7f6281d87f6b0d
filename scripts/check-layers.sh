#!/usr/bin/env bash
# Fails when a file of the engine's base includes a header from a folder
# above its own. The base's order, from the bottom, is cmake/base_layers.txt;
# a file may include headers of its own folder and of the folders below it,
# and nothing else of the repository (system and package headers use <>).
# Subsystems above the base that are held to their own rule are listed in
# UPPER_LAYERS: each may include the base, itself and the folders named (a
# named folder may be a subfolder, such as game/player).
#
# Usage: scripts/check-layers.sh [repository root]
#        scripts/check-layers.sh --self-test   (proves the check catches a
#                                               wrong include, then passes)
set -euo pipefail

# "<folder>:<folders it may include besides the base and itself>"
UPPER_LAYERS=("net:app" "nav:physics anim game/player")

includes_of() {
  grep -rn --include='*.h' --include='*.cpp' -E '^\s*#\s*include\s+"' "$1" \
    | sed -E 's/^([^:]+):([0-9]+):\s*#\s*include\s+"([^"]+)".*/\1:\2:\3/'
}

check_upper() {
  local root=$1 status=0 rule layer
  mapfile -t base < <(grep -v '^\s*$' "$root/cmake/base_layers.txt")
  for rule in "${UPPER_LAYERS[@]}"; do
    layer=${rule%%:*}
    local allowed=" ${base[*]} $layer ${rule#*:} "
    [ -d "$root/$layer" ] || continue
    while IFS=: read -r file line inc; do
      local top=${inc%%/*}
      [ "$top" = "$inc" ] && continue
      [ -e "$root/$top" ] || continue
      case "$allowed" in *" $top "*) continue ;; esac
      local reached=0 folder
      for folder in $allowed; do
        case "$inc" in "$folder"/*) reached=1 ;; esac
      done
      [ $reached = 1 ] && continue
      echo "layer check: ${file#"$root"/}:$line includes \"$inc\", which $layer/ may not reach" >&2
      status=1
    done < <(includes_of "$root/$layer")
  done
  return $status
}

check_tree() {
  local root=$1 status=0 i=0 layer
  mapfile -t layers < <(grep -v '^\s*$' "$root/cmake/base_layers.txt")
  for layer in "${layers[@]}"; do
    local allowed=" ${layers[*]:0:$((i + 1))} "
    i=$((i + 1))
    [ -d "$root/$layer" ] || continue
    while IFS=: read -r file line inc; do
      local top=${inc%%/*}
      [ "$top" = "$inc" ] && continue          # a header beside the file
      [ -e "$root/$top" ] || continue          # not a folder of ours
      case "$allowed" in *" $top "*) continue ;; esac
      echo "layer check: ${file#"$root"/}:$line includes \"$inc\" from above $layer/" >&2
      status=1
    done < <(includes_of "$root/$layer")
  done
  check_upper "$root" || status=1
  return $status
}

if [ "${1:-}" = "--self-test" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/cmake" "$tmp/core" "$tmp/object" "$tmp/game" "$tmp/app" "$tmp/net"
  printf 'platform\ncore\nobject\nresource\n' > "$tmp/cmake/base_layers.txt"
  printf '#include "core/a.h"\n#include <vector>\n#include "b.h"\n' > "$tmp/object/b.h"
  printf "#pragma once\n" > "$tmp/core/a.h"
  printf "#pragma once\n" > "$tmp/game/g.h"
  printf "#pragma once\n" > "$tmp/app/a.h"
  printf '#include "app/a.h"\n#include "core/a.h"\n#include "net/n.h"\n' > "$tmp/net/n.h"
  check_tree "$tmp" || { echo "self-test: a sound tree was refused" >&2; exit 1; }
  printf '#include "object/b.h"\n' > "$tmp/core/a.cpp"
  if check_tree "$tmp" 2>/dev/null; then echo "self-test: core including object passed" >&2; exit 1; fi
  rm "$tmp/core/a.cpp"
  printf '  # include "game/g.h"\n' > "$tmp/object/c.cpp"
  if check_tree "$tmp" 2>/dev/null; then echo "self-test: object including game passed" >&2; exit 1; fi
  rm "$tmp/object/c.cpp"
  printf '#include "net/n.h"\n' > "$tmp/core/b.cpp"
  if check_tree "$tmp" 2>/dev/null; then echo "self-test: core including net passed" >&2; exit 1; fi
  rm "$tmp/core/b.cpp"
  printf '#include "game/g.h"\n' > "$tmp/net/m.cpp"
  if check_tree "$tmp" 2>/dev/null; then echo "self-test: net including game passed" >&2; exit 1; fi
  rm "$tmp/net/m.cpp"
  mkdir -p "$tmp/nav" "$tmp/physics" "$tmp/world"
  printf "#pragma once\n" > "$tmp/physics/p.h"
  printf "#pragma once\n" > "$tmp/world/w.h"
  printf '#include "physics/p.h"\n#include "core/a.h"\n' > "$tmp/nav/n.cpp"
  check_tree "$tmp" || { echo "self-test: nav including physics was refused" >&2; exit 1; }
  mkdir -p "$tmp/game/player"
  printf '#include "game/player/l.h"\n' > "$tmp/nav/l.cpp"
  check_tree "$tmp" || { echo "self-test: nav including game/player was refused" >&2; exit 1; }
  printf '#include "game/g.h"\n' > "$tmp/nav/g.cpp"
  if check_tree "$tmp" 2>/dev/null; then echo "self-test: nav including game passed" >&2; exit 1; fi
  rm "$tmp/nav/g.cpp"
  printf '#include "world/w.h"\n' > "$tmp/nav/o.cpp"
  if check_tree "$tmp" 2>/dev/null; then echo "self-test: nav including world passed" >&2; exit 1; fi
  echo "self-test: the check refuses upward includes"
  exit 0
fi

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
check_tree "$root" && echo "layer check: the base includes nothing from above"
