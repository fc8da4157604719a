# run_steps "name|command" …: runs each command (by bash, from the current folder) in turn and says
# when it starts and how long it took. At the first failure it says which step failed, names the
# steps left unrun and the command that reruns the failed one, and returns its exit status.
# RERUN_<function> may hold the shell command that reruns a step given as a function.
run_steps() {
  local steps=("$@") i name command started status later rerun
  for i in "${!steps[@]}"; do
    name="${steps[$i]%%|*}"
    command="${steps[$i]#*|}"
    started=$SECONDS
    echo "scripts/test: $name ..."
    eval "$command"
    status=$?
    if [ "$status" -ne 0 ]; then
      echo "scripts/test: $name FAILED (exit $status) after $((SECONDS - started))s"
      local skipped=()
      for later in "${steps[@]:$((i + 1))}"; do skipped+=("${later%%|*}"); done
      if [ "${#skipped[@]}" -gt 0 ]; then
        local list
        list=$(printf '%s, ' "${skipped[@]}")
        echo "scripts/test: not run: ${list%, }"
      fi
      # A step's rerun text is kept under its command's name, when that is a shell name.
      rerun="RERUN_${command%% *}"
      if [[ "$rerun" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]]; then
        echo "scripts/test: rerun the failed step with: ${!rerun:-$command}"
      else
        echo "scripts/test: rerun the failed step with: $command"
      fi
      return "$status"
    fi
    echo "scripts/test: $name done in $((SECONDS - started))s"
  done
}
