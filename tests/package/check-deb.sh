#!/usr/bin/env bash
# Builds the Debian package from the build tree's install rules (no second
# compile: cpack stages what the build already made), then checks its control
# fields and contents and runs the programs from the package unpacked into a
# temporary root, never installed system-wide.
# Usage: check-deb.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
sim=
run=
cleanup() {
  for pid in $run $sim; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/out/tov-device-interface_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single tov-device-interface_*.deb: $(ls "$work/out")"
deb=${debs[0]}

info=$(dpkg-deb -I "$deb")
echo "$info"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tov-device-interface ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description has no long text: $description"
depends=$(field Depends)
depends_on() { tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$1"; }
for lib in libc6 libqt6widgets6 libqt6serialport6 libqt6websockets6; do depends_on "$lib" || fail "Depends lacks $lib: $depends"; done

contents=$(dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }')
for path in ./usr/bin/tov-device-interface ./usr/bin/tov-adapter-sim ./usr/bin/tov-cli \
            "./usr/share/tov-device-interface/Canon EF Lens List.txt" \
            ./usr/share/applications/example.tarvikengineering.TovDeviceInterface.desktop \
            ./usr/share/metainfo/example.tarvikengineering.TovDeviceInterface.metainfo.xml \
            ./usr/share/icons/hicolor/scalable/apps/tov-device-interface.svg \
            ./usr/share/icons/hicolor/48x48/apps/tov-device-interface.png \
            ./usr/share/man/man1/tov-device-interface.1.gz ./usr/share/man/man1/tov-adapter-sim.1.gz \
            ./usr/share/man/man1/tov-cli.1.gz ./usr/share/bash-completion/completions/tov-cli \
            ./usr/share/bash-completion/completions/tov-device-interface \
            ./usr/lib/udev/rules.d/70-tov-device-interface.rules; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
! grep -q '^\./usr/local' <<<"$contents" || fail "the package installs under /usr/local"

# The unpacked programs: their dependencies are the packages of the
# libraries they link, and they show one version text, the package's.
root=$work/root
dpkg-deb -x "$deb" "$root"
# Not on a user's PATH on Debian.
ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)
owner() {  # the package holding a shared library (merged /usr: either path)
  local path
  path=$("$ldconfig" -p | awk -v so="$1" '$1 == so { print $NF; exit }')
  [ -n "$path" ] || return 1
  for p in "$path" "/usr$path" "${path#/usr}"; do
    dpkg -S "$p" 2>/dev/null | head -1 | cut -d: -f1 && return 0
  done
  return 1
}
for so in $(readelf -d "$root"/usr/bin/* | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort -u); do
  pkg=$(owner "$so") || fail "no package holds $so, which the programs link"
  depends_on "$pkg" || fail "Depends lacks $pkg (for $so): $depends"
done
version=$(field Version)
[ "$("$root/usr/bin/tov-device-interface" --version)" = "tov-device-interface $version" ] ||
  fail "tov-device-interface --version is not the package's $version"
[ "$("$root/usr/bin/tov-adapter-sim" --version)" = "tov-adapter-sim $version" ] ||
  fail "tov-adapter-sim --version is not the package's $version"
[ "$("$root/usr/bin/tov-cli" --version)" = "tov-cli $version" ] || fail "tov-cli --version is not the package's $version"

# Against the simulated adapter, as a user starts it: the window (offscreen),
# a detached device path, the debug log in the user's state folder since an
# installed program never writes beside itself.
"$root/usr/bin/tov-adapter-sim" --link "$work/adapter" --lens zoom --no-stdin >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 200); do [ -e "$work/adapter" ] && break; sleep 0.05; done
[ -e "$work/adapter" ] || fail "the simulator made no link"
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work
log=$work/state/tov-device-interface/Logs/tov_debuglog.txt
QT_QPA_PLATFORM=offscreen "$root/usr/bin/tov-device-interface" -p "$work/adapter" -debugfile >"$work/run.out" 2>&1 &
run=$!
# The poll starts once the adapter is identified and its lens detected.
for _ in $(seq 600); do
  grep -q "(Lens poll every" "$log" 2>/dev/null && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
grep -q "(Lens poll every" "$log" 2>/dev/null ||
  { cat "$work/run.out"; fail "the unpacked program did not find the simulated adapter (log: $log)"; }
[ ! -e "$root/usr/bin/Logs" ] || fail "the unpacked program wrote logs beside itself"
kill -TERM "$run"
status=0
wait "$run" || status=$?
run=
[ "$status" -eq 0 ] || { cat "$work/run.out"; fail "SIGTERM ended the program with $status"; }

# The lens named from the lens list where the package put it; without the
# list it would be "24-105mm f/4". Needs a run without a window.
if "$root/usr/bin/tov-device-interface" --help | grep -qE '^ +-headless'; then
  rm -f "$log"
  QT_QPA_PLATFORM=offscreen "$root/usr/bin/tov-device-interface" -headless -p "$work/adapter" -debugfile >"$work/run.out" 2>&1 &
  run=$!
  named=false
  for _ in $(seq 600); do
    if cat "$work/run.out" "$log" 2>/dev/null | grep -q "Canon EF 24-105mm f/4 L IS USM"; then named=true; break; fi
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$run" 2>/dev/null || true
  status=0
  wait "$run" || status=$?
  run=
  cat "$work/run.out"
  $named || fail "the lens was not named from the installed lens list"
  [ "$status" -eq 0 ] || fail "tov-device-interface -headless exited with $status"
else
  echo "lens list location not checked: this build has no -headless mode"
fi
echo "package check passed: $(basename "$deb"), $(grep -c . <<<"$contents") entries"
