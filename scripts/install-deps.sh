#!/usr/bin/env bash
# Installs the Debian packages that building and testing AkStarter need.
# Installs nothing when they are all present; otherwise runs apt-get update once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config gettext clang clang-format
  libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  libssl-dev libpam0g-dev libsystemd-dev libblkid-dev libxcb1-dev libxcb-res0-dev
  locales-all 7zip xvfb
  dbus-daemon python3-dbus python3-gi python3-aiosmtpd python3-prometheus-client
  dosfstools
  poppler-utils desktop-file-utils
  librsvg2-bin appstream man-db lintian file logrotate
  systemd dbus-user-session gir1.2-glib-2.0 dpkg-dev iproute2 libpam-modules
  at-spi2-core gir1.2-atspi-2.0
  polkitd libxml2-utils
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# The PAM services that check the accounts programs are started under: with a
# password, and without one when root starts them.
pam_services=(akstarter akstarter-noauth)
pam_needed=()
for service in "${pam_services[@]}"; do
  cmp -s "$(dirname "$0")/../packaging/pam.d/$service" "/etc/pam.d/$service" || pam_needed+=("$service")
done

if ((${#missing[@]} == 0 && ${#pam_needed[@]} == 0)); then
  exit 0
fi

sudo=()
if ((EUID != 0)); then
  sudo=(sudo)
fi

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
fi
for service in "${pam_needed[@]}"; do
  echo "Installing: /etc/pam.d/$service"
  "${sudo[@]}" install -D -m 0644 "$(dirname "$0")/../packaging/pam.d/$service" "/etc/pam.d/$service"
done
