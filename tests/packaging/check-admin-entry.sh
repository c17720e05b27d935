#!/usr/bin/env bash
# Checks the administrator's way in as installed below a prefix: the polkit action
# validates against polkit's DTD and admits exactly the installed program with the
# display passed on, and the menu entry validates and runs that program through pkexec.
#   check-admin-entry.sh PREFIX DATADIR [PROGRAM]
# PREFIX holds an installation of the "admin" component; DATADIR is relative to it.
# PROGRAM is the path both must name, PREFIX/bin/akstarter unless given (an unpacked
# package names where it will be installed).
set -uo pipefail

prefix=$1
datadir=$2
policy=$prefix/$datadir/polkit-1/actions/org.akstarter.AkStarter.policy
entry=$prefix/$datadir/applications/org.akstarter.AkStarter.Admin.desktop
dtd=/usr/share/polkit-1/policyconfig-1.dtd
program=${3:-$prefix/bin/akstarter}
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[[ -f $dtd ]] || { echo "polkit's DTD is missing (scripts/install-deps.sh installs polkitd)" >&2; exit 1; }
[[ -f $policy ]] || fail "not installed: $policy"
[[ -f $entry ]] || fail "not installed: $entry"
((failures == 0)) || exit 1

xmllint --noout --dtdvalid "$dtd" "$policy" || fail "the polkit action does not validate"
# One action, and what it says, read with XPath rather than by pattern.
value() { xmllint --xpath "$1" "$policy" 2>/dev/null; }
[[ $(value 'count(/policyconfig/action)') == 1 ]] || fail "the policy holds more than one action"
[[ $(value 'string(/policyconfig/action/@id)') == org.akstarter.AkStarter.run ]] ||
  fail "action id: $(value 'string(/policyconfig/action/@id)')"
[[ $(value 'string(//action/defaults/allow_active)') == auth_admin_keep ]] ||
  fail "allow_active: $(value 'string(//action/defaults/allow_active)')"
for kind in allow_any allow_inactive; do
  [[ $(value "string(//action/defaults/$kind)") == auth_admin* ]] ||
    fail "$kind does not ask for an administrator: $(value "string(//action/defaults/$kind)")"
done
exec_path=$(value 'string(//action/annotate[@key="org.freedesktop.policykit.exec.path"])')
[[ $exec_path == "$program" ]] || fail "exec.path is $exec_path, not $program"
allow_gui=$(value 'string(//action/annotate[@key="org.freedesktop.policykit.exec.allow_gui"])')
[[ $allow_gui == true ]] || fail "allow_gui is '$allow_gui'"
[[ -n $(value 'string(//action/description[@xml:lang="de"])') ]] || fail "no German description"

desktop-file-validate "$entry" || fail "desktop-file-validate"
[[ $(sed -n 's/^Exec=//p' "$entry") == "pkexec $program" ]] ||
  fail "Exec is $(sed -n 's/^Exec=//p' "$entry")"
[[ $(sed -n 's/^Name=//p' "$entry") == "AkStarter (administrator)" ]] ||
  fail "Name is $(sed -n 's/^Name=//p' "$entry")"
grep -q '^Name\[de\]=' "$entry" || fail "no German name"

exit $((failures > 0))
