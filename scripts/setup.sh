#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test kodr, one line per step;
# apt's own output goes to a log that is shown only when a step fails.
#   scripts/setup.sh          everything the tests, the packages and the Windows build need
#   scripts/setup.sh demo     only what the library, kodr-sim and the demo need
set -euo pipefail
demo=(cmake ninja-build g++)
packages=("${demo[@]}" clang-format clang-tidy libgtest-dev libgmock-dev clang binutils qt6-base-dev xvfb
  xauth fonts-ipafont-gothic fonts-liberation fonts-noto-mono g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 wine64 googletest locales python3-can python3-pytest pkgconf
  dpkg-dev python3-venv python3-pip python3-setuptools python3-wheel tshark debhelper
  dh-python pybuild-plugin-pyproject lintian wixl)
case ${1:-all} in
  demo) packages=("${demo[@]}") ;;
  all) ;;
  *)
    echo "usage: scripts/setup.sh [demo]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "setup: every package is installed"
  exit 0
fi
log=${TMPDIR:-/tmp}/kodr-setup.log
: >"$log"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
step() {
  echo "setup: $1"
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "setup: failed: $* (the whole log: $log)" >&2
    exit 1
  fi
}
step "updating the package lists (log: $log)" $SUDO apt-get update
# tshark asks whether ordinary users may capture; the tests only read files.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
step "installing ${#missing[@]} packages: ${missing[*]}" $SUDO env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -o DPkg::Lock::Timeout=600 "${missing[@]}"
