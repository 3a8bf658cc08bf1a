#!/bin/sh
# Runs the program in one self-test mode: it must exit 0, print the pass line
# on standard output and leave no folder behind in its temporary folder.
# Usage: self_test_run.sh <program> <switch> <expected line>
set -u
program=$1
switch=$2
expected=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out="$tmp/stdout"
mkdir "$tmp/t"
TMPDIR="$tmp/t" "$program" "$switch" >"$out" 2>"$tmp/stderr"
status=$?
if [ "$status" -ne 0 ]; then
  echo "exit status $status" >&2
  grep -a "^Notebook" "$tmp/stderr" >&2
  exit 1
fi
if ! grep -qxF "$expected" "$out"; then
  echo "pass line missing; standard output was:" >&2
  cat "$out" >&2
  exit 1
fi
if [ -n "$(ls -A "$tmp/t")" ]; then
  echo "the run left files in its temporary folder:" >&2
  ls -A "$tmp/t" >&2
  exit 1
fi
echo "$expected"
