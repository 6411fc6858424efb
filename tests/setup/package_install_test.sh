#!/usr/bin/env bash
# scripts/packages/install against stand-ins for apt-get, dpkg-query and systemctl: no service
# may start while apt runs, the machine's own policy-rc.d comes back (also when apt fails or an
# earlier run was killed), and only the units of packages this run brought are disabled.
set -euo pipefail
install_script="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$case_name]: $*" >&2; failures=$((failures + 1)); }

# The stand-ins keep the machine in files: db (package TAB status), files/PKG (what it ships),
# plan (the packages apt installs), postinst/PKG (units its maintainer script enables), enabled.
mkdir -p "$work/bin"
cat > "$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
case "$1" in
  -W) cat "$FAKE/db" ;;
  -L) cat "$FAKE/files/$2" 2>/dev/null || exit 1 ;;
  *) exit 2 ;;
esac
EOF
cat > "$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" > "$FAKE/apt-args"
echo "$DEBIAN_FRONTEND" > "$FAKE/apt-frontend"
# What a maintainer script's start would be told.
rc=0; "$ZARNIK_POLICY_RC_D" dnsmasq.service start || rc=$?
echo "$rc" > "$FAKE/policy-answer"
while read -r p; do
  grep -v "^$p	" "$FAKE/db" > "$FAKE/db.new" || true
  printf '%s\tinstalled\n' "$p" >> "$FAKE/db.new"
  mv "$FAKE/db.new" "$FAKE/db"
  [ -f "$FAKE/postinst/$p" ] || continue
  while read -r u; do grep -qxF "$u" "$FAKE/enabled" || echo "$u" >> "$FAKE/enabled"; done < "$FAKE/postinst/$p"
done < "$FAKE/plan"
exit "${FAKE_APT_RC:-0}"
EOF
cat > "$work/bin/systemctl" <<'EOF'
#!/usr/bin/env bash
case "$1" in
  is-enabled) if grep -qxF "$2" "$FAKE/enabled"; then echo enabled; else echo disabled; exit 1; fi ;;
  disable)
    [ "$2" = --quiet ] && shift
    grep -vxF "$2" "$FAKE/enabled" > "$FAKE/enabled.new" || true
    mv "$FAKE/enabled.new" "$FAKE/enabled"
    echo "$2" >> "$FAKE/disabled" ;;
  *) exit 2 ;;
esac
EOF
chmod +x "$work/bin/"*

# A fresh machine for one case: the db's lines, the enabled units and the plan as arguments.
machine() {
  export FAKE="$work/$case_name"
  mkdir -p "$FAKE/files" "$FAKE/postinst" "$FAKE/sbin"
  export ZARNIK_POLICY_RC_D="$FAKE/sbin/policy-rc.d"
  printf '%b' "$1" > "$FAKE/db"
  printf '%b' "$2" > "$FAKE/enabled"
  printf '%b' "$3" > "$FAKE/plan"
  : > "$FAKE/disabled"
}
ships() {  # ships PKG UNIT...: PKG's files, its maintainer script enabling each fixed-name unit
  local p=$1; shift
  printf '/usr/bin/%s\n/lib/systemd\n/lib/systemd/system\n' "$p" > "$FAKE/files/$p"
  for u in "$@"; do
    echo "$u" >> "$FAKE/files/$p"
    case "$u" in */*@.*) ;; *) echo "${u##*/}" >> "$FAKE/postinst/$p" ;; esac
  done
}
run_install() {
  rc=0
  PATH="$work/bin:$PATH" "$install_script" "$@" > "$FAKE/out" 2>&1 || rc=$?
}
expect_eq() {  # expect_eq WHAT GOT WANT
  [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"
}
sorted() { sort "$1" | tr '\n' ' '; }

# 1. The user's own policy and enabled units; a package removed with its configuration kept,
#    one the database knows only as not installed, and a dependency apt brings on its own.
case_name=new-packages-only
machine 'a\tinstalled\nb\tconfig-files\nz\tnot-installed\n' 'a.service\nb.service\n' 'b\nc\nd\ne\nz\n'
ships a /lib/systemd/system/a.service
ships b /lib/systemd/system/b.service
ships c /lib/systemd/system/c.service /lib/systemd/system/c.socket /lib/systemd/system/c@.service
ships d
ships e /usr/lib/systemd/system/e.timer
ships z /lib/systemd/system/z.service
printf '#!/bin/sh\n# the machine'"'"'s own\nexit 0\n' > "$ZARNIK_POLICY_RC_D"
chmod 0755 "$ZARNIK_POLICY_RC_D"
cp -p "$ZARNIK_POLICY_RC_D" "$FAKE/own-policy"
run_install b c d z
expect_eq "exit status" "$rc" 0
expect_eq "policy answer during apt" "$(cat "$FAKE/policy-answer")" 101
expect_eq "apt arguments" "$(cat "$FAKE/apt-args")" "install -y -q --no-install-recommends b c d z"
expect_eq "apt front end" "$(cat "$FAKE/apt-frontend")" noninteractive
expect_eq "disabled" "$(sorted "$FAKE/disabled")" "c.service c.socket e.timer z.service "
expect_eq "still enabled" "$(sorted "$FAKE/enabled")" "a.service b.service "
cmp -s "$ZARNIK_POLICY_RC_D" "$FAKE/own-policy" || fail "the machine's policy-rc.d is not back as it was"
expect_eq "policy mode" "$(stat -c %a "$ZARNIK_POLICY_RC_D")" 755
expect_eq "left in sbin" "$(ls "$FAKE/sbin" | tr '\n' ' ')" "policy-rc.d "

# 2. apt fails after configuring one package: its status comes back, that package's unit is
#    disabled all the same, and no policy stays where the machine had none.
case_name=apt-fails
machine '' '' 'c\n'
ships c /lib/systemd/system/c.service
FAKE_APT_RC=100 run_install c missing-package
expect_eq "exit status" "$rc" 100
expect_eq "policy answer during apt" "$(cat "$FAKE/policy-answer")" 101
expect_eq "disabled" "$(sorted "$FAKE/disabled")" "c.service "
expect_eq "left in sbin" "$(ls "$FAKE/sbin" | tr '\n' ' ')" ""

# 3. An earlier run was killed outright: its policy and the saved one are put right first.
case_name=after-a-killed-run
machine 'a\tinstalled\n' '' 'd\n'
ships d
printf '#!/bin/sh\n# zarnik setup: no service starts while it installs packages\nexit 101\n' > "$ZARNIK_POLICY_RC_D"
printf '#!/bin/sh\n# the machine'"'"'s own\nexit 0\n' > "$ZARNIK_POLICY_RC_D.zarnik-setup-saved"
cp "$ZARNIK_POLICY_RC_D.zarnik-setup-saved" "$FAKE/own-policy"
run_install d
expect_eq "exit status" "$rc" 0
expect_eq "policy answer during apt" "$(cat "$FAKE/policy-answer")" 101
cmp -s "$ZARNIK_POLICY_RC_D" "$FAKE/own-policy" || fail "the machine's policy-rc.d is not back as it was"
expect_eq "left in sbin" "$(ls "$FAKE/sbin" | tr '\n' ' ')" "policy-rc.d "

# 4. Nothing to install: nothing runs, nothing is written.
case_name=nothing-to-install
machine '' '' ''
run_install
expect_eq "exit status" "$rc" 0
[ ! -e "$FAKE/apt-args" ] || fail "apt-get ran"
expect_eq "left in sbin" "$(ls "$FAKE/sbin" | tr '\n' ' ')" ""

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
