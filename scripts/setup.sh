#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, run and benchmark.
# Idempotent: packages already present are left alone, so a second run is quick.
# Runs as root (or through sudo when available); nothing is fetched outside Debian's archive.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config git clang-format
  # core tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # desktop front end
  qt6-base-dev qt6-base-dev-tools libqscintilla2-qt6-dev libgl-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  fonts-dejavu-core fonts-liberation2
  # batch front end; the decompressors of compressed input
  libcli11-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  # tests: the compressors that make compressed input, the scale-out engine
  gzip bzip2 xz-utils zstd parallel
  # tests: a one-node Slurm cluster for the cluster recipe (its daemons and their authentication)
  slurm-wlm munge
  # end-to-end tests on a real X server
  xvfb xauth xdotool x11-utils imagemagick openbox wmctrl
  # the accessibility test and benchmark: a session bus carrying the accessibility bus
  dbus-daemon dbus-bin at-spi2-core
  # fuzz targets (libFuzzer comes with clang's runtime)
  clang libclang-rt-14-dev
  # the Debian package: manual page and checks of the desktop entry and software-centre data
  dpkg-dev help2man desktop-file-utils appstream man-db
  # benchmarks
  hyperfine time ripgrep ugrep libx11-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
