#!/bin/sh
# Stands in for powershell in the accessibility reader's tests. The case to act out is the name under
# which it is invoked (tests link it under several names in a temporary folder).
case_name=${0##*/}

search='{"active_window":"Search","nodes":[{"role":"ControlType.Edit","name":"Search","value":null,"x":10,"y":20,"w":300,"h":30,"focused":true,"is_password":false}]}'

case "$case_name" in
  search) printf '%s\n' "$search" ;;
  password)
    printf '%s\n' '{"active_window":"Sign in","nodes":[{"role":"ControlType.Edit","name":"Secret","value":"hunter2","x":1,"y":2,"w":3,"h":4,"focused":true,"is_password":true}]}' ;;
  named-password)
    printf '%s\n' '{"nodes":[{"name":"Password","role":"ControlType.Edit","value":"hunter2","x":0,"y":0,"w":9,"h":9,"focused":true,"is_password":false}],"active_window":"Password"}' ;;
  non-ascii)
    printf '%s\n' '{"active_window":"Café – 日本語","nodes":[{"role":"ControlType.Edit","name":"Café – 日本語","value":"naïve","x":-5,"y":7,"w":100,"h":20,"focused":true,"is_password":false}]}' ;;
  bom) printf '\357\273\277%s\r\n' "$search" ;;
  array-node)
    printf '%s\n' '{"active_window":"Row","nodes":[["ControlType.Edit","Row",null,1,2,3,4,true]]}' ;;
  bad-nodes)
    printf '%s\n' '{"active_window":"Kept","nodes":[{"role":"ControlType.Edit","name":"No width","x":1,"y":2,"h":4}]}' ;;
  empty) printf '%s\n' '{"active_window":null,"nodes":[]}' ;;
  array) printf '%s\n' '[{"active_window":"Search","nodes":[]}]' ;;
  garbage) printf '%s\n' 'Add-Type : not json {' ;;
  exit1) printf '%s\n' "$search"; exit 1 ;;
  stderr-flood)
    head -c 1048576 /dev/zero | tr '\0' 'e' >&2
    printf '%s\n' "$search" ;;
  stdout-flood) head -c 2097152 /dev/zero | tr '\0' ' '; printf '%s\n' "$search" ;;
  silent) exec sleep 30 ;;
  silent-child) sleep 30 & printf '%s\n' "$search" ;;
  args)
    # Reports the first line of the script if the arguments are exactly what the reader must pass.
    [ "$#" -eq 4 ] && [ "$1" = -NoProfile ] && [ "$2" = -NonInteractive ] && [ "$3" = -Command ] || exit 2
    case "$4" in *UIAutomationClient*ConvertTo-Json\ -Compress*) ;; *) exit 3 ;; esac
    [ -z "$(cat)" ] || exit 4
    first=$(printf '%s\n' "$4" | head -n 1)
    printf '{"active_window":"%s","nodes":[]}\n' "$first" ;;
  *) echo "unknown case $case_name" >&2; exit 9 ;;
esac
