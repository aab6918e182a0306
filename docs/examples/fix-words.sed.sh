#!/bin/sh
# A text command for Kelto: plain sed rules over the dictated text.
# Settings > Auto-Editing > Post-Processing:  sh /path/to/fix-words.sed.sh
#
# Kelto writes the text to standard input and pastes what this prints. KELTO_TARGET_APP names
# the application the text goes to, so a rule can apply to one kind of window only.
set -eu

case "${KELTO_TARGET_APP:-}" in
  # Terminals: no typographic quotes.
  *[Tt]erminal* | *konsole* | *xterm* | *foot* | *kitty* | *alacritty*)
    exec sed -e 's/[“”„]/"/g' -e "s/[‘’]/'/g"
    ;;
esac

exec sed \
  -e 's/\bteh\b/the/g' \
  -e 's/\bi\.e\.,\? /i.e., /g' \
  -e 's/ \{2,\}/ /g'
