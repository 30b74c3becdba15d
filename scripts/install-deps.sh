#!/usr/bin/env bash
# Brings a Debian 12 machine everything the build and the tests need.
# Idempotent: quick when all is present, and it refreshes the package
# lists only when something is missing.
set -euo pipefail

packages=(
  make g++ cmake ninja-build ccache pkg-config
  libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  rapidjson-dev libsimdjson-dev  # baselines of the JSON benchmark only
  libssl-dev
  libre2-dev
  libasio-dev
  libcurl4-openssl-dev
  libgit2-dev git unzip zip
  libicu-dev
  locales-all
  nodejs chromium
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev  # the desktop window
  webkit2gtk-driver xvfb xauth  # the window under a virtual X server, driven by WebDriver
  tmux screen dbus-daemon dbus-bin curl openssh-client  # programs of the user's a confined agent must not reach, and a client
)

# One query for all: `make run` runs this before every start.
mapfile -t installed < <(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' "${packages[@]}" 2>/dev/null |
  sed -n 's/^ii *//p')
missing=()
for p in "${packages[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
done

if ((${#missing[@]} > 0)); then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web client's toolchain (Vite) needs Node 20.19 or newer: where the
# machine's is older or missing, one comes into the project's .tools.
"$(dirname "$0")/install-node.sh"
