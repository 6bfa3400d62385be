# Bash completion for wsadmin. Installed as
# share/bash-completion/completions/wsadmin.
_wsadmin() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }

  local globals="--url --user --password-file --anonymous --cacert --insecure --json --quiet --help"
  case "$prev" in
    --password-file|--cacert|--bundle-password-file|-o|--output)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --extract)
      COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --url|--user|--port|--ip|--cert|--key)
      return ;;
  esac

  # The command words typed so far (options and their values skipped).
  local cmd=() i w
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    case "$w" in
      --url|--user|--password-file|--cacert|--bundle-password-file|-o|--output|--extract|--port|--ip|--cert|--key)
        ((i++)) ;;
      -*) ;;
      *) cmd+=("$w") ;;
    esac
  done

  local servers="System Application64"
  local options=""
  case "${cmd[0]}" in
    "")
      options="login time servers enable disable config vhost listener services apikey certs ssl-installed $globals" ;;
    enable|disable)
      [ ${#cmd[@]} -eq 1 ] && options="$servers" ;;
    config)
      case ${#cmd[@]} in
        1) options="get set diff" ;;
        2) options="$servers" ;;
        3) [ "${cmd[1]}" = get ] && options="-o" || { COMPREPLY=($(compgen -f -- "$cur")); return; } ;;
      esac ;;
    vhost)
      case ${#cmd[@]} in
        1) options="list add set remove" ;;
        2) options="$servers" ;;
        *) case "${cmd[1]}" in
             add) options="--port --ip --ssl --cert --key" ;;
             set) options="--port --ip --ssl --no-ssl --cert --key" ;;
           esac ;;
      esac ;;
    listener)
      case ${#cmd[@]} in
        1) options="set" ;;
        2) options="$servers" ;;
        *) options="--port --enabled --disabled" ;;
      esac ;;
    services)
      case ${#cmd[@]} in
        1) options="list status pid vhosts routes pause resume reset delete" ;;
        2) case "${cmd[1]}" in pause|resume|reset) options="--all" ;; esac ;;
      esac ;;
    apikey)
      [ ${#cmd[@]} -eq 1 ] && options="get set" ;;
    certs)
      case ${#cmd[@]} in
        1) options="backup restore inspect" ;;
        *) case "${cmd[1]}" in
             backup) options="-o --certs --auth --bundle-password-file --login-key" ;;
             restore) options="--certs --auth --bundle-password-file"
                      [ ${#cmd[@]} -eq 2 ] && { COMPREPLY=($(compgen -f -- "$cur")); return; } ;;
             inspect) options="--bundle-password-file --extract"
                      [ ${#cmd[@]} -eq 2 ] && { COMPREPLY=($(compgen -f -- "$cur")); return; } ;;
           esac ;;
      esac ;;
  esac
  COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
}
complete -F _wsadmin wsadmin
