#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a temporary root and
# checks what a user gets: the declared dependencies, every installed file in its place,
# launcher, AppStream entry and manual page valid, the program starting from the
# unpacked tree with its own translations, and lintian without errors.
#   check-package.sh BUILD_DIR HAS_HELPER(0|1) [DEMOCONFIG ARKIVO DEMO_DIR]
# With the last three (the demo's configuration writer, the stand-in backup program and
# examples/demo), root also runs the demo group under a test account through the
# installed launch helper.
set -uo pipefail

build_dir=$1
has_helper=${2:-0}
democonfig=${3:-}
arkivo=${4:-}
demo_dir=${5:-}
work=$(mktemp -d)
account=
cleanup() {
  [[ -n $account ]] && userdel -r -f "$account" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
debs=("$work"/out/akstarter_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "FAIL: no akstarter_*.deb was written" >&2; exit 1; }

# Dependencies: libraries found by dpkg-shlibdeps, and what no library link shows.
depends=$(dpkg-deb --field "$deb" Depends)
for package in libpam-runtime qt6-qpa-plugins libqt6widgets6 libqt6core6 libqt6dbus6 \
  libqt6network6 libpam0g libssl3 libblkid1 libxcb1; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done
# Read whole first: grep -q would leave early and pipefail would see dpkg-deb's SIGPIPE.
info=$(dpkg-deb --info "$deb")
grep -q '^ Depends: ' <<<"$info" || fail "dpkg-deb --info shows no Depends"
[[ -n $(dpkg-deb --field "$deb" Recommends) ]] || fail "no Recommends (systemd, dbus, xdg-utils)"

dpkg-deb -e "$deb" "$work/control"
for conffile in /etc/pam.d/akstarter /etc/pam.d/akstarter-noauth /etc/logrotate.d/akstarter; do
  grep -qx "$conffile" "$work/control/conffiles" 2>/dev/null || fail "$conffile is not a conffile"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
expected=(
  usr/bin/akstarter
  etc/pam.d/akstarter
  etc/pam.d/akstarter-noauth
  etc/logrotate.d/akstarter
  usr/share/locale/de/LC_MESSAGES/akstarter.mo
  usr/share/locale/de/LC_MESSAGES/akstarter-dialogs.mo
  usr/share/akstarter/help/ak-starter.html
  usr/share/akstarter/help/ak-sched.html
  usr/share/applications/org.akstarter.AkStarter.desktop
  usr/share/applications/org.akstarter.AkStarter.Admin.desktop
  usr/share/polkit-1/actions/org.akstarter.AkStarter.policy
  usr/share/metainfo/org.akstarter.AkStarter.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/akstarter.svg
  usr/share/icons/hicolor/48x48/apps/akstarter.png
  usr/share/icons/hicolor/256x256/apps/akstarter.png
  usr/share/man/man1/akstarter.1.gz
  usr/share/doc/akstarter/copyright
  usr/share/doc/akstarter/changelog.Debian.gz
  usr/lib/systemd/system/akstarter-resume.service
  usr/lib/systemd/system/akstarter-resume.target
  usr/lib/systemd/user/akstarter-resume.target
)
((has_helper)) && expected+=(usr/libexec/akstarter/akstarter-launch)
expected+=(usr/libexec/akstarter/akstarter-window.so)
for file in "${expected[@]}"; do
  [[ -f $root/$file ]] || fail "not installed: /$file"
done
[[ -x $root/usr/bin/akstarter ]] || fail "/usr/bin/akstarter is not executable"
# The program looks for its helper at <its folder>/../libexec/akstarter/.
if ((has_helper)); then
  helper=$root/usr/bin/../libexec/akstarter/akstarter-launch
  [[ -x $helper ]] || fail "the launch helper is not executable"
  missing_libraries=$(ldd "$helper" 2>&1 | grep 'not found')
  [[ -z $missing_libraries ]] || fail "the launch helper lacks libraries: $missing_libraries"
fi
[[ -e $root/usr/bin/arkivo ]] && fail "the stand-in backup program is installed without being asked for"

# The unit that runs after a resume starts the packaged program, wherever the build was
# configured to install.
exec_start=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/akstarter-resume.service" 2>/dev/null)
[[ $exec_start == "/usr/bin/akstarter "* ]] || fail "akstarter-resume.service starts: $exec_start"

# The bitmaps are real PNG files of the size their folder names.
for size in 48 256; do
  header=$(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/akstarter.png" 2>/dev/null)
  [[ $header == "PNG image data, $size x $size,"* ]] || fail "${size}px icon: $header"
done

desktop-file-validate "$root/usr/share/applications/org.akstarter.AkStarter.desktop" >"$work/v.log" 2>&1 ||
  { cat "$work/v.log" >&2; fail "desktop-file-validate"; }
# The administrator's entry and its polkit action name the packaged program.
"$(dirname "$0")/check-admin-entry.sh" "$root/usr" share /usr/bin/akstarter || fail "the administrator's menu entry or polkit action"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.akstarter.AkStarter.metainfo.xml" \
  >"$work/v.log" 2>&1 || { cat "$work/v.log" >&2; fail "appstreamcli validate"; }
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/akstarter.1.gz" 2>&1 >/dev/null)
[[ -z $man_warnings ]] || fail "man --warnings: $man_warnings"

# The unpacked program starts, without a display, and speaks German from the catalogue
# installed beside it: an unattended run with no backup program names the missing one.
settings=$work/settings
mkdir -p "$settings"
output=$(env -i PATH=/usr/bin:/bin HOME="$work" LANGUAGE=de LANG=de_DE.UTF-8 \
  "$root/usr/bin/akstarter" Demo /force "/ini:$settings/" 2>&1)
status=$?
((status == 1)) || fail "unattended run without backup program: exit status $status"
[[ $output == *'"arkivo" wurde auf diesem System nicht gefunden!'* ]] ||
  fail "the installed program did not answer in German: $output"

# The options that answer and end, as a packaging script or a user calls them first.
version_output=$(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 "$root/usr/bin/akstarter" --version 2>&1)
status=$?
((status == 0)) || fail "--version: exit status $status"
version3=$(dpkg-deb --field "$deb" Version | cut -d- -f1 | cut -d. -f1-3)
[[ $version_output == "akstarter $version3"$'\n'"Arkivo Starter (Version "* ]] ||
  fail "--version printed: $version_output"
help_output=$(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 "$root/usr/bin/akstarter" --help 2>&1)
status=$?
((status == 0)) || fail "--help: exit status $status"
[[ $help_output == "Usage: akstarter [GROUP]..."* ]] || fail "--help printed: $help_output"

# The rotation rule rotates root's run log as the manual says: weekly, eight compressed
# weeks, the file moved away and not recreated (the next run creates it). Tried on a copy
# that names a log of the test's own.
rule=$root/etc/logrotate.d/akstarter
grep -q '^/root/\.config/Arkivo6/akstarter\.log {' "$rule" || fail "the rotation rule names another log: $(cat "$rule")"
grep -q '^[[:space:]]*copytruncate' "$rule" && fail "the rotation rule truncates the log in place"
for word in weekly compress; do
  grep -qx "[[:space:]]*$word" "$rule" || fail "the rotation rule lacks $word"
done
if command -v logrotate >/dev/null; then
  mkdir -m 0700 "$work/rotate"
  printf 'run 1\r\n' >"$work/rotate/akstarter.log"
  sed "s|^/root/\.config/Arkivo6/akstarter\.log|$work/rotate/akstarter.log|" "$rule" >"$work/rotate.conf"
  logrotate -v --force --state "$work/rotate.state" "$work/rotate.conf" >"$work/rotate.log" 2>&1 ||
    fail "logrotate refused the rule: $(cat "$work/rotate.log")"
  [[ $(zcat "$work/rotate/akstarter.log.1.gz" 2>/dev/null) == $'run 1\r' ]] ||
    fail "no compressed first week after rotation: $(ls "$work/rotate") $(cat "$work/rotate.log")"
  [[ -e $work/rotate/akstarter.log ]] && fail "logrotate created an empty log"
  grep -q '8 rotations' "$work/rotate.log" || fail "not eight weeks kept: $(cat "$work/rotate.log")"
fi

# Without /force the program loads its window module and shows the window; it is still
# running (the window waits for the user) when the time is up.
env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  timeout 5 "$root/usr/bin/akstarter" "/ini:$settings/" >"$work/window.log" 2>&1
status=$?
((status == 124)) || fail "the installed program did not keep its window open (exit status $status): $(cat "$work/window.log")"

# Root runs the demo group for a test account: the installed program finds the installed
# launch helper, which checks the password with PAM and starts the backup program as that
# account. The stand-in backup program lies beside the program, where root trusts it.
if ((has_helper)) && [[ -n $democonfig && $(id -u) == 0 && -f /etc/pam.d/akstarter ]]; then
  # Named as the tests' accounts are, so that a run killed midway is cleaned up later.
  account=aktu$$n99
  password='Pkg-Pass 5'
  if useradd -m -s /bin/sh "$account" && printf '%s:%s\n' "$account" "$password" | chpasswd; then
    chmod 0755 "$work"
    cp "$arkivo" "$root/usr/bin/arkivo"
    mkdir -p "$work/demo" "$work/dest" "$work/run-settings"
    cp -r "$demo_dir"/. "$work/demo/"
    sed -i "s|^Destination=.*|Destination=$work/dest|; s|^LogName=.*|LogName=$work/dest/%taskname%.log|" "$work/demo"/*.buj
    chown "$account" "$work/dest"
    printf '%s\n' "$password" | "$democonfig" "$work/demo" "$work/run-settings" "$account" >/dev/null ||
      fail "ak_democonfig could not write the demo configuration"
    run_output=$(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 \
      "$root/usr/bin/akstarter" Demo /force /logmode:1 "/ini:$work/run-settings/" 2>&1)
    status=$?
    run_log=$(cat "$work/run-settings/akstarter.log" 2>/dev/null)
    ((status == 0)) || fail "demo run through the installed helper: exit status $status: $run_output $run_log"
    copied=$(find "$work/dest" -type f -user "$account" | wc -l)
    ((copied > 0)) || fail "the demo run copied nothing as $account: $run_log"
    rm -f "$root/usr/bin/arkivo"
  else
    fail "cannot create the test account $account"
  fi
fi

if command -v lintian >/dev/null; then
  lintian --allow-root "$deb" >"$work/lintian.log" 2>&1
  if grep -q '^E: ' "$work/lintian.log"; then
    cat "$work/lintian.log" >&2
    fail "lintian reports errors"
  fi
fi

((failures == 0)) || exit 1
echo "package checked: $(basename "$deb")"
