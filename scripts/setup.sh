#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test kodr.
set -euo pipefail
packages=(cmake ninja-build g++ clang-format libgtest-dev libgmock-dev clang binutils qt6-base-dev xvfb xauth fonts-ipafont-gothic fonts-liberation fonts-noto-mono g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest locales python3-can python3-pytest pkgconf dpkg-dev python3-venv python3-pip python3-setuptools python3-wheel tshark)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  # tshark asks whether ordinary users may capture; the tests only read files.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
