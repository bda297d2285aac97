#!/usr/bin/env bash
# export-tree.sh DEST: copies the tree as a fresh clone of it would hold it into DEST (made if
# missing): the working tree's tracked and untracked, not ignored files as they are on disk, so a
# change is seen before it is committed while build folders, installed npm packages and other
# ignored files stay behind. Outside a git checkout, everything but build folders and node_modules.
set -euo pipefail
dest=${1:?usage: export-tree.sh DEST}
cd "$(dirname "$0")/.."
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files deleted in the working tree are left out, as a commit of it would.
  git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done \
    | tar --null -T - -cf - | tar -xf - -C "$dest"
else
  tar --exclude=./build --exclude='./build-*' --exclude=node_modules -cf - . | tar -xf - -C "$dest"
fi
