#!/usr/bin/env bash
# Puts the licence text of everything the installed programs link or load into one folder:
# the Debian copyright file of each package that owns a linked library or a QML module in use,
# and the window font's licence. Run by `cmake --install`.
# Usage: collect_licenses.sh OUT_DIR FONT_LICENSE PROGRAM...
set -euo pipefail
out=$1; font_license=$2; shift 2
mkdir -p "$out"
declare -A pkgs=()
add_owner() {  # the package that owns a file, if dpkg knows it
  local owner
  owner=$(dpkg-query -S "$1" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  [ -n "$owner" ] && pkgs[$owner]=1
  return 0
}
for prog in "$@"; do
  [ -x "$prog" ] || continue
  while read -r lib; do
    add_owner "$(readlink -f "$lib")"
    add_owner "$lib"
  done < <(ldd "$prog" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}')
done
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
