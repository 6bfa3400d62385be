# Bash completion for wsadmin. Installed as
# share/bash-completion/completions/wsadmin; the script itself comes from
# `wsadmin completion bash`, made from the same command table as --help.
# To load it into one shell by hand: source <(wsadmin completion bash)
if command -v wsadmin >/dev/null 2>&1; then
  eval "$(wsadmin completion bash 2>/dev/null)"
fi
