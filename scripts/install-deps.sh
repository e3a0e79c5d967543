#!/usr/bin/env bash
# install-deps.sh [--test] [--fuzz] [--format] [--bench] [--python] [--windows] [PACKAGE...]
# -- installs the Debian packages that the command at hand needs, and only those.
#
# Without options: what building and running the archiver needs (a compiler,
# CMake, Ninja). Each option adds one script's extras:
#   --test     GoogleTest, zlib (the differential tests), pkg-config (the
#              package test), locales (a test builds a Latin-1 locale),
#              Python with pytest, venv and setuptools
#   --fuzz     clang 14 with libFuzzer and the sanitizer runtimes
#   --format   clang-format 14
#   --bench    zlib for the benchmark's peer (bench.sh names the rest)
#   --python   what bindings/python/README.md's recipe needs: venv, pip, setuptools
#   --windows  the 32-bit mingw-w64 cross compiler and 32-bit Wine; clang-cl, lld-link and
#              llvm-dlltool (clang 14, lld 14, LLVM 14) for kq.lib and the Visual C++ link test
# Further names are installed as they are.
#
# As root it runs apt-get itself; otherwise through sudo where there is one;
# failing both it prints the command to run as root and stops.
set -euo pipefail
packages=(cmake ninja-build g++)
windows=0
for arg in "$@"; do
  case "$arg" in
    --test) packages+=(libgtest-dev libgmock-dev zlib1g-dev pkg-config locales python3
                       python3-pytest python3-venv python3-pip python3-setuptools) ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    --format) packages+=(clang-format-14) ;;
    --bench) packages+=(zlib1g-dev) ;;
    --python) packages+=(python3 python3-venv python3-pip python3-setuptools) ;;
    --windows) windows=1; packages+=(g++-mingw-w64-i686 wine32 clang-14 lld-14 llvm-14) ;;
    -*) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
    *) packages+=("$arg") ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# Wine's 32-bit packages need the i386 architecture.
need_i386=0
if [ "$windows" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=1
fi
[ ${#missing[@]} -eq 0 ] && [ "$need_i386" -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    {
      echo "install-deps.sh: these Debian packages are missing: ${missing[*]}"
      echo "run as root, then run this script again:"
      [ "$need_i386" -eq 1 ] && echo "  dpkg --add-architecture i386"
      echo "  apt-get update && apt-get install -y ${missing[*]}"
    } >&2
    exit 1
  fi
fi
[ "$need_i386" -eq 1 ] && "${as_root[@]}" dpkg --add-architecture i386
"${as_root[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
