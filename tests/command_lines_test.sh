#!/usr/bin/env bash
# Every program answers --help and --version, refuses what it does not
# know with status 2, and says what is wrong with its input.
# Usage: command_lines_test.sh <version> <tarvel> <tarvel-loopback> <menrik>
#                              <tarvel-manifest> <tarvel-stage>
set -euo pipefail
version=$1 tarvel=$2 loopback=$3 menrik=$4 manifest=$5 stage=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" DISPLAY= WAYLAND_DISPLAY=
mkdir -p "$XDG_RUNTIME_DIR"

# The plain launcher looks a public host up when it runs: it runs here only
# without a network.
offline=()
if unshare -rn true 2>/dev/null; then offline=(unshare -rn); fi

# program, then every option its usage must name.
check() {
  local program=$1 name
  name=$(basename "$1")
  shift
  local usage
  usage=$("${run[@]}" "$program" --help) || fail "$name --help failed"
  [[ $usage == "usage: $name "* ]] || fail "$name --help: $usage"
  for option in "$@"; do
    grep -q -- "$option" <<<"$usage" || fail "$name --help does not name $option"
  done
  [ "$("${run[@]}" "$program" --version)" = "$name $version" ] || fail "$name --version"
  local status=0
  "${run[@]}" "$program" --no-such-option > /dev/null 2> "$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "$name --no-such-option ended with $status"
  grep -q "usage: $name" "$work/err" || fail "$name gives no usage on a bad option"
}
launcher_options=(--headless --console --verify --repair --report --help --version)
run=()
check "$loopback" "${launcher_options[@]}"
check "$menrik" --headless --console --help --version
check "$manifest" --package --group --version --mandatory --source --target --out --sign \
  --launcher keygen check --tree --served-at --help
check "$stage" --sample --version --port --accounts --key --slow --drop-every --help
if [ ${#offline[@]} -gt 0 ]; then
  run=("${offline[@]}")
  check "$tarvel" "${launcher_options[@]}"
  run=()
fi
[[ $("$stage" -h) == "usage: tarvel-stage "* ]] || fail "tarvel-stage -h"
[[ $("$manifest" -h) == "usage: tarvel-manifest "* ]] || fail "tarvel-manifest -h"

# Input that is wrong: each says so and fails.
status=0
"$stage" "$work/no-such-tree" > /dev/null 2> "$work/err" || status=$?
[ "$status" -eq 1 ] || fail "tarvel-stage served a tree that does not exist"
grep -q "no-such-tree: no such folder to serve" "$work/err" || fail "$(cat "$work/err")"
mkdir "$work/not-a-client"
status=0
(cd "$work/not-a-client" && "$loopback" --verify) > /dev/null 2> "$work/err" || status=$?
[ "$status" -eq 1 ] || fail "--verify outside an application directory ended with $status"
grep -q "not-a-client is not an application directory (it has no setup.xml)" "$work/err" ||
  fail "$(cat "$work/err")"

# The report: the logs, the settings without their secrets, what is
# installed and what --verify finds.
client="$work/client"
mkdir -p "$client"
printf 'url=http://player:pw0rd@127.0.0.1:1/client/\nversion=$version-1.1\n' > "$client/setup.xml"
printf '<Config><ServerURL>http://127.0.0.1:1/r</ServerURL><Key>topsecret</Key></Config>\n' \
  > "$client/Config.xml"
(cd "$client" && "$loopback" --verify > /dev/null)
(cd "$client" && "$loopback" --report) > "$work/out" || fail "--report failed"
report=$(ls -d "$client"/tarvel-report-*)
grep -q "^$report: send this folder to support" "$work/out" || fail "$(cat "$work/out")"
for file in about.txt setup.xml Config.xml installed.txt verify.txt; do
  [ -f "$report/$file" ] || fail "the report has no $file"
done
ls "$report"/logs/*.log > /dev/null || fail "the report has no log"
grep -q "for --verify" "$report"/logs/*.log || fail "the log in the report misses the run"
! grep -rq "topsecret\|pw0rd" "$report" || fail "a secret went into the report"
grep -q "checked 0 files" "$report/verify.txt" || fail "$(cat "$report/verify.txt")"

# A state folder that takes no log costs one line on standard error.
touch "$work/not-a-folder"
(cd "$client" && XDG_STATE_HOME="$work/not-a-folder" "$loopback" --verify) > /dev/null \
  2> "$work/err" || fail "no log failed the run"
[ "$(wc -l < "$work/err")" -eq 1 ] || fail "$(cat "$work/err")"
grep -q "no support log: $work/not-a-folder/tarvel: not a directory" "$work/err" ||
  fail "$(cat "$work/err")"
echo "command lines answered"
