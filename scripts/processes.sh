# Stopping what a script started in the background together with every
# process that those started in turn.  Sourced by run-tests and
# scripts/release.

# PID... and every process below them, parents first (from /proc: a
# process's parent is the field after its state in /proc/PID/stat).
process_tree() {  # PID...
  local -A children=()
  local stat line fields pid queue=("$@")
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -ra fields <<<"${line##*) }"
    pid=${stat#/proc/}
    children[${fields[1]}]+=" ${pid%/stat}"
  done
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    echo "$pid"
    queue+=(${children[$pid]:-})
  done
}

# Sends SIGTERM to PID... and every process below them, then waits for the
# caller's background jobs.  The processes are stopped first, until no new
# one appears, so that none of them starts a process that is then missed.
stop_process_trees() {  # PID...
  [ $# -gt 0 ] || return 0
  local tree="" before round
  for round in 1 2 3 4 5; do
    before=$tree
    tree=$(process_tree "$@")
    kill -STOP $tree 2>/dev/null
    [ "$tree" = "$before" ] && break
  done
  kill -TERM $tree 2>/dev/null
  kill -CONT $tree 2>/dev/null
  wait
}
