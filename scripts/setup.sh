#!/usr/bin/env bash
# Installs everything Pellor needs to build, test and run its demo, from Debian packages.
# Idempotent: when every package is already there it returns at once.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  libqt6webenginecore6-bin qt6-charts-dev qt6-image-formats-plugins qt6-translations-l10n
  qt6-svg-dev qt6-declarative-dev libqt6opengl6-dev libgl-dev libxkbcommon-dev
  libx11-dev libx11-xcb-dev libxcb1-dev
  libsqlite3-dev sqlite3 libxml2-dev libxml2-utils libcurl4-openssl-dev curl ca-certificates openssl
  libxlsxwriter-dev libjpeg-dev libcpp-httplib-dev libssl-dev zlib1g-dev libicu-dev
  googletest libgtest-dev libgmock-dev
  xvfb xauth x11-utils xdotool openbox fonts-noto-cjk imagemagick poppler-utils dbus at-spi2-core python3-pyatspi
  libreoffice-calc-nogui
  clang clang-format clang-tidy libclang-rt-14-dev unzip
  squid
  systemd
  gnupg gpgv apt-utils dpkg-dev
)

install_missing "${packages[@]}"
