#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, when missing.
set -euo pipefail
packages=(build-essential cmake pkg-config git python3 zlib1g-dev libisal-dev libplist-dev libplist-utils libutfcpp-dev
          libgtk-3-dev libcurl4-openssl-dev libgtest-dev libgmock-dev libbenchmark-dev
          openjdk-17-jdk-headless clang libclang-rt-14-dev xvfb xdotool x11-utils imagemagick
          clang-format clang-tidy libarchive-tools pigz tar util-linux openssl libssl-dev
          libarchive-dev libdeflate-dev desktop-file-utils binutils bc curl time strace)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq </dev/null
  $SUDO apt-get install -y -qq "${missing[@]}" </dev/null
fi
