#!/usr/bin/env bash
# install-deps.sh [--windows] [PACKAGE...] -- installs the Debian packages the build and the tests
# need; --windows adds the cross compiler and 32-bit Wine, and further names are installed too
set -euo pipefail
packages=(cmake ninja-build g++ clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev zlib1g-dev clang-format-14 locales pkg-config
          python3 python3-pytest python3-pip python3-setuptools)
windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1; packages+=(g++-mingw-w64-i686 wine32) ;;
    *) packages+=("$arg") ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # Wine's 32-bit packages need the i386 architecture.
  if [ "$windows" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
