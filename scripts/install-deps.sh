#!/usr/bin/env bash
# Installs everything Tarvex needs to build, run, test and benchmark on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    g++ cmake ninja-build pkg-config \
    qt6-base-dev libgl-dev qt6-qpa-plugins qt6-charts-dev libqt6opengl6-dev qt6-svg-dev \
    libsqlite3-dev sqlite3 \
    postgresql postgresql-contrib libpq-dev \
    libgtest-dev libgmock-dev googletest libbenchmark-dev \
    clang libclang-rt-14-dev \
    fonts-liberation xvfb xauth xdg-utils \
    desktop-file-utils appstream dpkg-dev librsvg2-bin groff-base >/dev/null
