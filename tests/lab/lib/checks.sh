# Named checks for labs that run a list of commands: each prints PASS or FAIL with its name,
# a failure shows the last lines of the command's output and counts in LAB_FAILS.
LAB_FAILS=0

# check NAME COMMAND...: COMMAND must succeed.
check() {
  local name=$1
  shift
  if "$@" > "$LAB_DIR/last.out" 2>&1; then
    echo "PASS $name"
  else
    echo "FAIL $name"
    sed 's/^/    /' "$LAB_DIR/last.out" | tail -5
    LAB_FAILS=$((LAB_FAILS + 1))
  fi
}

# refuse NAME COMMAND...: COMMAND must fail.
refuse() {
  local name=$1
  shift
  if "$@" > "$LAB_DIR/last.out" 2>&1; then
    echo "FAIL $name (succeeded)"
    LAB_FAILS=$((LAB_FAILS + 1))
  else
    echo "PASS $name"
  fi
}

# checks_done WHAT: the summary line and the exit status (the number of failed checks).
checks_done() {
  [ "$LAB_FAILS" -eq 0 ] && echo "all $1 checks passed"
  exit "$LAB_FAILS"
}
