#!/usr/bin/env bash
# Every program the client and the helper start by a fixed path comes from a package that
# scripts/setup installs (scripts/packages/*.txt), so a fresh machine can connect, open the
# browser and save a report. The one exception is the system's resolver: resolvectl belongs to
# systemd-resolved, which setup must never install, as that would switch the machine's DNS.
set -euo pipefail
root="$1"
declare -A listed=()
while read -r pkg; do listed[$pkg]=1; done < <(cat "$root"/scripts/packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$')
is_listed() { [ -n "${listed[$1]:-}" ]; }
mapfile -t programs < <(grep -rhoE '"(/usr)?/s?bin/[A-Za-z0-9_.+-]+"' "$root/src" "$root/helper" | tr -d '"' | sort -u)
# pkexec, the opener, the save dialog, ip and resolvectl at the least.
[ "${#programs[@]}" -ge 5 ] || { echo "only ${#programs[@]} programs found: ${programs[*]}" >&2; exit 1; }
status=0
for p in "${programs[@]}"; do
  if [ "$p" = /usr/bin/resolvectl ]; then
    for no in systemd-resolved resolvconf; do
      if is_listed "$no"; then echo "$no is listed: setup would change the machine's DNS" >&2; status=1; fi
    done
    continue
  fi
  # With merged /usr a package may name the program under /bin or /sbin.
  owner=
  for candidate in "$p" "${p#/usr}"; do
    owner=$(dpkg-query -S "$candidate" 2>/dev/null | sed -n '1s/: .*//p') && [ -n "$owner" ] && break
  done
  if [ -z "$owner" ]; then
    echo "$p: no installed package holds it; add the package that does to scripts/packages" >&2
    status=1
    continue
  fi
  for pkg in ${owner//,/ }; do
    if ! is_listed "$pkg"; then echo "$p comes from $pkg, which scripts/packages does not list" >&2; status=1; fi
  done
done
exit "$status"
