#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a
# shell get from it: the exact file list, the validators' verdict on the
# desktop entry and the AppStream metainfo, manual pages that render without
# warnings and name every option, shell completion of every option, and a
# udev rule that covers the converters the README names.
# Usage: check-install.sh BUILD_DIR SOURCE_DIR. Exits 77 (skipped) only when
# every check ran but a validator is not installed.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
skipped=()
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

id=example.tarvikengineering.TovDeviceInterface
expected=$(cat <<LIST
bin/tov-adapter-sim
bin/tov-cli
bin/tov-device-interface
lib/udev/rules.d/70-tov-device-interface.rules
share/applications/$id.desktop
share/bash-completion/completions/tov-adapter-sim
share/bash-completion/completions/tov-cli
share/bash-completion/completions/tov-device-interface
share/doc/tov-device-interface/README.md
share/icons/hicolor/128x128/apps/tov-device-interface.png
share/icons/hicolor/16x16/apps/tov-device-interface.png
share/icons/hicolor/22x22/apps/tov-device-interface.png
share/icons/hicolor/24x24/apps/tov-device-interface.png
share/icons/hicolor/256x256/apps/tov-device-interface.png
share/icons/hicolor/32x32/apps/tov-device-interface.png
share/icons/hicolor/48x48/apps/tov-device-interface.png
share/icons/hicolor/64x64/apps/tov-device-interface.png
share/icons/hicolor/scalable/apps/tov-device-interface.svg
share/man/man1/tov-adapter-sim.1.gz
share/man/man1/tov-cli.1.gz
share/man/man1/tov-device-interface.1.gz
share/metainfo/$id.metainfo.xml
share/tov-device-interface/Canon EF Lens List.txt
LIST
)
actual=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
diff <(echo "$expected") <(echo "$actual") || fail "installed files differ from the expected list (- expected, + installed)"
for f in bin/tov-device-interface bin/tov-adapter-sim bin/tov-cli; do [ -x "$prefix/$f" ] || fail "$f is not executable"; done

# Each icon is the size its folder names.
for png in "$prefix"/share/icons/hicolor/*x*/apps/tov-device-interface.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4, $7*256+$8}')
  [ "${w}x${h}" = "$size" ] || fail "$png is ${w}x${h}"
done

# Validators.
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1) || fail "desktop-file-validate: $out"
  ! grep -qE '^[^:]+: (error|warning):' <<<"$out" || fail "desktop-file-validate: $out"
else
  skipped+=(desktop-file-validate)
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
  grep -q "<screenshot" "$prefix/share/metainfo/$id.metainfo.xml" || fail "metainfo without a screenshot"
  grep -q "<release " "$prefix/share/metainfo/$id.metainfo.xml" || fail "metainfo without a release"
else
  skipped+=(appstreamcli)
fi

# One version text everywhere: both programs, the manual pages, the newest release.
version=$("$prefix/bin/tov-device-interface" --version) || fail "tov-device-interface --version"
[[ $version =~ ^tov-device-interface\ ([0-9]+\.[0-9]+\.[0-9]+)$ ]] || fail "--version says \"$version\""
v=${BASH_REMATCH[1]}
sim_version=$("$prefix/bin/tov-adapter-sim" --version) || fail "tov-adapter-sim --version exits with $?"
[ "$sim_version" = "tov-adapter-sim $v" ] || fail "tov-adapter-sim --version says \"$sim_version\", not $v"
cli_version=$("$prefix/bin/tov-cli" --version) || fail "tov-cli --version exits with $?"
[ "$cli_version" = "tov-cli $v" ] || fail "tov-cli --version says \"$cli_version\", not $v"
grep -q "<release version=\"$v\"" "$prefix/share/metainfo/$id.metainfo.xml" || fail "the metainfo has no release $v"

# Manual pages: render cleanly, carry the version, name every option --help lists.
options_of() {  # the option words of a --help text
  grep -oE '^ +-{1,2}[a-z][a-z0-9-]*(, --?[a-z][a-z0-9-]*)?' | tr ',' '\n' | tr -d ' '
}
for prog in tov-device-interface tov-adapter-sim tov-cli; do
  page=$prefix/share/man/man1/$prog.1.gz
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$prog.1: $warnings"
  zcat "$page" | grep -q "^\.TH .* \"TOV Device Interface $v\"" || fail "$prog.1 does not carry version $v"
  text=$(zcat "$page" | groff -man -Tascii -P-cbou 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" <<<"$text" || fail "$prog.1 has no $section section"
  done
  "$prefix/bin/$prog" --help >"$work/$prog.help"
  options=$(options_of <"$work/$prog.help")
  # The client has few options; its commands are words, not options.
  least=10
  [ "$prog" = tov-cli ] && least=4
  [ "$(wc -l <<<"$options")" -gt "$least" ] || fail "too few options read from $prog --help"
  completion=$prefix/share/bash-completion/completions/$prog
  for o in $options; do
    grep -qE "^ +$o( |,|$)|, $o( |$)" <<<"$text" || fail "$prog.1 does not describe $o (data/man/$prog.1)"
    grep -qE "(^|[ '])$o([ ']|$)" "$completion" || fail "the completion of $prog does not offer $o (data/completion/$prog)"
  done
done
grep -q "^SETTINGS" <<<"$(zcat "$prefix/share/man/man1/tov-device-interface.1.gz" | groff -man -Tascii -P-cbou 2>/dev/null)" ||
  fail "tov-device-interface.1 has no SETTINGS section"

# Completion as bash-completion runs it.
bc=/usr/share/bash-completion/bash_completion
if [ -r "$bc" ]; then
  complete_words() {  # program, words...: what the completion offers for the last word
    bash -c 'source "$1"; source "$2"; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
             COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
             "$(complete -p "$1" | sed "s/.*-F \([^ ]*\).*/\1/")" "$1" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]:-}"
             printf "%s\n" "${COMPREPLY[@]}"' _ "$bc" "$prefix/share/bash-completion/completions/$1" "$@"
  }
  complete_words tov-device-interface -logd | grep -qx -- -logdir || fail "completion of -logd"
  complete_words tov-device-interface -b 1152 | grep -qx 115200 || fail "completion of -b 1152"
  # Ports: only ones that exist (no pattern that matched nothing), pseudo-terminals among them:
  # one of its own, held open until the completion has run.
  coproc OWNPTY { python3 -c 'import os, pty, sys; m, s = pty.openpty(); print(os.ttyname(s), flush=True); sys.stdin.read()'; }
  read -r pty <&"${OWNPTY[0]}"
  ports=$(complete_words tov-device-interface -p /dev/)
  eval "exec ${OWNPTY[1]}>&-"
  wait "$OWNPTY_PID" || true
  grep -q '[*[]' <<<"$ports" && fail "completion of -p offers a pattern: $(echo $ports)"
  grep -qx -- "$pty" <<<"$ports" || fail "completion of -p does not offer $pty"
  complete_words tov-adapter-sim --lens zo | grep -qx zoom || fail "completion of --lens zo"
  complete_words tov-adapter-sim --no-s | grep -qx -- --no-stdin || fail "completion of --no-s"
  complete_words tov-cli fo | grep -qx focus || fail "completion of tov-cli fo"
  complete_words tov-cli preset re | grep -qx recall || fail "completion of tov-cli preset re"
  complete_words tov-device-interface -cont | grep -qx -- -control || fail "completion of -cont"
else
  skipped+=(bash-completion)
fi

# The udev rule: every converter it names gets the uaccess tag, and the
# README's list of converters is the rule's.
rule=$prefix/lib/udev/rules.d/70-tov-device-interface.rules
ids=$(grep -oE 'ATTRS\{idVendor\}=="[0-9a-f]{4}", ATTRS\{idProduct\}=="[0-9a-f]{4}"' "$rule" |
      sed -E 's/.*"([0-9a-f]{4})".*"([0-9a-f]{4})"/\1:\2/' | sort)
[ -n "$ids" ] || fail "the udev rule names no converter"
grep -E '^ATTRS' "$rule" | grep -vq 'TAG+="uaccess"' && fail "a udev rule line without the uaccess tag"
readme_ids=$(sed -n '/^## Serial ports on Linux/,/^## /p' "$source/README.md" | grep -oE '`[0-9a-f]{4}:[0-9a-f]{4}`' | tr -d '`' | sort -u)
[ "$ids" = "$readme_ids" ] || fail "converters of the udev rule ($(echo $ids)) and of the README ($(echo $readme_ids)) differ"

if [ ${#skipped[@]} -gt 0 ]; then
  echo "not installed, so not checked: ${skipped[*]} (scripts/setup installs them)"
  exit 77
fi
echo "install check passed: $(wc -l <<<"$actual") files, version $v"
