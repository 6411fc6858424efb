#!/usr/bin/env bash
# Puts the licence text of everything the installed programs link or load into one folder:
# the Debian copyright file of each package that owns a linked library or a QML module in use,
# and the window font's licence. Run by `cmake --install`.
# Usage: collect_licenses.sh OUT_DIR FONT_LICENSE PROGRAM...
set -euo pipefail
out=$1; font_license=$2; shift 2
mkdir -p "$out"
declare -A pkgs=()
# Every library, as linked and as resolved (dpkg may know either path), then one look-up for
# them all: each dpkg-query reads the whole package database, which takes a while.
libs=()
for prog in "$@"; do
  [ -x "$prog" ] || continue
  while read -r lib; do
    libs+=("$lib" "$(readlink -f "$lib")")
  done < <(ldd "$prog" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}')
done
# Its lines are "package[:arch][, package...]: path"; a path dpkg does not know is left out.
while IFS= read -r line; do
  case $line in diversion\ * | local\ diversion\ *) continue ;; esac
  IFS=', ' read -r -a owners <<< "${line%: /*}"
  for owner in "${owners[@]}"; do pkgs[${owner%%:*}]=1; done
done < <(printf '%s\n' "${libs[@]}" | sort -u | sed '/^$/d' | xargs -r -d '\n' dpkg-query -S 2>/dev/null || true)
# QML modules the window imports are loaded at run time, not linked.
for m in qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts \
         qml6-module-qtquick-shapes qml6-module-qtquick-templates qml6-module-qtquick-window \
         qml6-module-qtqml-models qml6-module-qtqml-workerscript qt6-qpa-plugins libqt6svg6; do
  dpkg-query -W -f='${Status}' "$m" 2>/dev/null | grep -q 'install ok installed' && pkgs[$m]=1
done
index="$out/README"
echo "Licences of the components that zarnik-vpn and zarnik-tunnel link or load." > "$index"
for p in $(printf '%s\n' "${!pkgs[@]}" | sort); do
  src=/usr/share/doc/$p/copyright
  [ -f "$src" ] || src=/usr/share/doc/${p%:*}/copyright
  [ -f "$src" ] || continue
  install -m 0644 "$src" "$out/$p.txt"
  echo "$p.txt: Debian package $p" >> "$index"
done
if [ -f "$font_license" ]; then
  install -m 0644 "$font_license" "$out/golos-text.txt"
  echo "golos-text.txt: the window font Golos Text" >> "$index"
fi
