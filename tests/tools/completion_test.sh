#!/usr/bin/env bash
# nfcctl's bash completion against nfcctl itself: it offers exactly the commands, the
# options and the control command names nfcctl's help names, and for --instance the
# instances `nfcctl list` prints (here a stand-in nfcctl, so no service need run).
#   completion_test.sh NFCCTL COMPLETION_SCRIPT [EMULATOR]
# EMULATOR (a cross build's, e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu") runs nfcctl.
set -euo pipefail
nfcctl=$1
script=$2
read -ra emulator <<<"${3:-}"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvek-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "completion_test: $*" >&2
  exit 1
}
# shellcheck source=/dev/null
source "$script"

# COMPREPLY for a command line whose last word is being completed, sorted, one line.
complete_line() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _nfcctl
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
sorted() { tr ' ' '\n' | sed '/^$/d' | sort -u | tr '\n' ' '; }

help=$("${emulator[@]}" "$nfcctl" --help)
# The commands: the words that start the lines after "Commands:".
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | sed -n 's/^  \([a-z-]*\) .*/\1/p' | sorted)
[ -n "$commands" ] || fail "no commands found in nfcctl --help"
[ "$(complete_line "nfcctl ")" = "$commands" ] ||
  fail "commands offered: $(complete_line "nfcctl "); nfcctl --help names: $commands"
options=$(sed -n '/^Options:/,/^$/p' <<<"$help" | grep -oE -- '--[a-z-]+' | sorted)
[ "$(complete_line "nfcctl --")" = "$options" ] ||
  fail "options offered: $(complete_line "nfcctl --"); nfcctl --help names: $options"
[ "$(complete_line "nfcctl --json get")" = "get-prop " ] || fail "after an option: $(complete_line "nfcctl --json get")"
[ "$(complete_line "nfcctl --timeout 5 cap")" = "capability " ] ||
  fail "after an option's value: $(complete_line "nfcctl --timeout 5 cap")"

names=$("${emulator[@]}" "$nfcctl" ctl --help | grep -oE '[A-Z][A-Z_]{2,}' | grep -v -e HEX -e CMD -e TEXT -e REQUIRED -e OPTIONS | sorted)
[ "$(complete_line "nfcctl ctl ")" = "$names" ] ||
  fail "ctl names offered: $(complete_line "nfcctl ctl "); nfcctl ctl --help names: $names"
[ "$(complete_line "nfcctl ctl ECHO ")" = " " ] || fail "ctl's payload offered: $(complete_line "nfcctl ctl ECHO ")"
[ "$(complete_line "nfcctl shell ")" = " " ] || fail "shell's arguments are the service's: $(complete_line "nfcctl shell ")"
[ "$(complete_line "nfcctl listen --c")" = "--count " ] || fail "listen: $(complete_line "nfcctl listen --c")"

# --instance: the last field of each line of `list`, from the program on the line.
# describe's output is nfcctl's own: the stand-in prints what the real one does.
"${emulator[@]}" "$nfcctl" describe >"$work/describe.txt" || fail "nfcctl describe failed"
cat >"$work/nfcctl" <<STUB
#!/bin/sh
if [ "\$1" = describe ]; then cat "$work/describe.txt"; exit 0; fi
[ "\$1" = list ] || exit 2
echo "answering     pid 4242    vendor.orvek.hardware.nfc.IOvNfc  vendor.orvek.hardware.nfc.IOvNfc/default"
echo "not answering pid -       -  vendor.orvek.hardware.nfc.IOvNfc/stopped"
echo "answering     pid 77      vendor.example.IPlain  vendor.example.IPlain/default"
STUB
chmod +x "$work/nfcctl"
[ "$(complete_line "$work/nfcctl --instance vendor.orvek")" = \
  "vendor.orvek.hardware.nfc.IOvNfc/default vendor.orvek.hardware.nfc.IOvNfc/stopped " ] ||
  fail "instances offered: $(complete_line "$work/nfcctl --instance vendor.orvek")"
# bash splits --instance=NAME at '='.
[ "$(complete_line "$work/nfcctl --instance = vendor.ex")" = "vendor.example.IPlain/default " ] ||
  fail "instances after '=': $(complete_line "$work/nfcctl --instance = vendor.ex")"
[ "$(complete_line "$work/nfcctl --instance vendor.example.IPlain/default ver")" = "version " ] ||
  fail "the command after --instance NAME: $(complete_line "$work/nfcctl --instance vendor.example.IPlain/default ver")"
# call: the instance, then a method of the description, then nothing of nfcctl's.
[ "$(complete_line "$work/nfcctl call vendor.ex")" = "vendor.example.IPlain/default " ] ||
  fail "call's service: $(complete_line "$work/nfcctl call vendor.ex")"
[ "$(complete_line "$work/nfcctl call vendor.orvek.hardware.nfc.IOvNfc/default getV")" = "getVendorProp " ] ||
  fail "call's method: $(complete_line "$work/nfcctl call vendor.orvek.hardware.nfc.IOvNfc/default getV")"
[ "$(complete_line "$work/nfcctl call vendor.orvek.hardware.nfc.IOvNfc/default sendE")" = "sendEvent " ] ||
  fail "a callback's method: $(complete_line "$work/nfcctl call vendor.orvek.hardware.nfc.IOvNfc/default sendE")"
[ "$(complete_line "$work/nfcctl call S getVendorProp ")" = " " ] ||
  fail "call's arguments: $(complete_line "$work/nfcctl call S getVendorProp ")"
[ "$(complete_line "$work/nfcctl describe IOvNfcC")" = "IOvNfcClientCallback " ] ||
  fail "describe's interface: $(complete_line "$work/nfcctl describe IOvNfcC")"
# replay: a recording's file name, then the instance.
touch "$work/demo.rec"
[ "$(complete_line "$work/nfcctl replay $work/demo.r")" = "$work/demo.rec " ] ||
  fail "replay's recording: $(complete_line "$work/nfcctl replay $work/demo.r")"
[ "$(complete_line "$work/nfcctl replay --client 42 $work/demo.rec vendor.ex")" = "vendor.example.IPlain/default " ] ||
  fail "replay's service: $(complete_line "$work/nfcctl replay --client 42 $work/demo.rec vendor.ex")"
[ "$(complete_line "$work/nfcctl replay --c")" = "--client " ] ||
  fail "replay's option: $(complete_line "$work/nfcctl replay --c")"
echo "completion_test: passed"
