#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, every tool a test
# uses included (systemd-analyze, adduser, groupadd, lintian, groff), so that no test skips
# for a missing one.
# Idempotent: when everything is present it changes nothing and does not touch the package
# lists.
# With --list it only prints the package names, one a line.
set -euo pipefail

packages=(
    cmake make g++ clang clang-format clang-tidy pkg-config git
    libmodbus-dev libyaml-cpp-dev libjsoncpp-dev libjsonrpccpp-dev libmicrohttpd-dev libboost-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    iproute2 util-linux procps curl python3 dpkg
    systemd adduser passwd
    lintian groff
)

if [ "${1:-}" = --list ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
