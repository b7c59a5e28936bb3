#!/usr/bin/env bash
# Builds the release programs and writes the Debian package culvane_<version>_<arch>.deb into
# build/release. With --check it then installs that package, runs both installed programs once,
# validates the installed desktop entry and software-centre data, and removes the package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls -t build/release/culvane_*_*.deb | head -n 1)
echo "Package: $deb"
[ "${1:-}" = "--check" ] || exit 0

if dpkg-query -W -f='${Status}' culvane 2>/dev/null | grep -q "install ok installed"; then
  echo "A culvane package is already installed here; the check would replace it." >&2
  exit 1
fi
work=$(mktemp -d)
cleanup() { dpkg -r culvane >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
dpkg -L culvane | sort >"$work/files"
for f in /usr/bin/culvane /usr/bin/culvane-cli /usr/share/applications/culvane.desktop \
  /usr/share/metainfo/example.orvello.culvane.metainfo.xml /usr/share/man/man1/culvane-cli.1.gz \
  /usr/share/icons/hicolor/48x48/apps/culvane.png; do
  grep -qx "$f" "$work/files" || { echo "The package lacks $f" >&2; exit 1; }
done
# The installed programs keep their state under the test's own folder, never the real home.
export HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_STATE_HOME="$work/.local/state"
/usr/bin/culvane-cli --version
printf 'keep\nDrop me\nkeep too\n' >"$work/in.txt"
/usr/bin/culvane-cli --first drop "$work/in.txt"
[ "$(cat "$work/in.txt.txt")" = $'keep\r\nkeep too\r' ] || { echo "The installed filter gave a wrong result" >&2; exit 1; }
# The window program starts and runs its event loop (ended here after a few seconds).
rc=0
HOME="$work" XDG_CONFIG_HOME="$work/.config" QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/culvane || rc=$?
[ "$rc" = 124 ] || { echo "The installed window program did not run (exit $rc)" >&2; exit 1; }
desktop-file-validate /usr/share/applications/culvane.desktop
appstreamcli validate --no-net /usr/share/metainfo/example.orvello.culvane.metainfo.xml >/dev/null
man -l /usr/share/man/man1/culvane-cli.1.gz 2>/dev/null | grep -q -- "--first"
dpkg -r culvane >/dev/null
echo "Package check: passed"
