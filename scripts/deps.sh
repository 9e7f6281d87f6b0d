#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# --bench adds the libraries the benchmarks compare against (Abseil, oneTBB,
# glm, Eigen, and Detour of recastnavigation for the path benchmarks);
# the engine, the game and the tests never use them.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev liblua5.1-0-dev zlib1g-dev
      liblzf-dev libbullet-dev libenet-dev qtbase5-dev libsdl2-dev ccache mold
      libegl-dev libgl-dev libgl1-mesa-dri libstb-dev fonts-liberation2 xvfb
      libsndfile1-dev libfreetype-dev)
for arg in "$@"; do
  case "$arg" in
    --bench) pkgs+=(libabsl-dev libtbb-dev libglm-dev libeigen3-dev librecast-dev) ;;
    *) echo "deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
