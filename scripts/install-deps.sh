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
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web client's toolchain (Vite) needs Node 20.19 or newer, with the npm
# that its nodejs package bundles. Debian's own npm package conflicts with
# such a nodejs, so it is never installed here.
need_node="20.19.0"
if ! command -v node >/dev/null 2>&1; then
  echo "error: node is not on PATH; install Node.js >= $need_node (with its bundled npm)" >&2
  exit 1
fi
have_node=$(node -p 'process.versions.node')
if [[ $(printf '%s\n%s\n' "$need_node" "$have_node" | sort -V | head -n1) != "$need_node" ]]; then
  echo "error: node $have_node is too old; the web client needs Node.js >= $need_node (with its bundled npm)" >&2
  exit 1
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "error: npm is not on PATH; it comes with Node.js >= $need_node (do not install Debian's npm package)" >&2
  exit 1
fi
