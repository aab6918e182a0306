#!/bin/sh
# A text command for Kelto: a local language model tidies the dictated text, offline.
# Settings > Auto-Editing > Post-Processing:  sh /path/to/local-model.sh
#
# Needs llama.cpp's command-line tool (llama-cli) and a small instruction-tuned model in GGUF
# form; set KELTO_LLM_MODEL to its path (in the environment Kelto starts with, e.g. in
# ~/.config/environment.d/kelto.conf), or put it at ~/.local/share/Kelto/llm.gguf.
# Kelto gives the command 10 seconds by default (Settings > Auto-Editing > Time limit): pick a
# model that answers in time on this machine. When this script fails, Kelto pastes the text as
# dictated and says why.
set -eu

model=${KELTO_LLM_MODEL:-$HOME/.local/share/Kelto/llm.gguf}
if ! command -v llama-cli >/dev/null 2>&1; then
  echo "llama-cli is not installed" >&2
  exit 2
fi
if [ ! -r "$model" ]; then
  echo "no model at $model" >&2
  exit 2
fi

text=$(cat)
case "${KELTO_TARGET_APP:-}" in
  *[Mm]ail* | *[Tt]hunderbird* | *[Ee]volution*) style="a polite e-mail" ;;
  *[Cc]hat* | *[Ss]lack* | *[Tt]elegram* | *[Ss]ignal*) style="a short chat message" ;;
  *) style="plain prose" ;;
esac

prompt="Correct punctuation, capitalisation and obvious recognition errors in this dictated text \
(language: ${KELTO_LANGUAGE:-en-US}), written as $style. Keep its meaning, its words and its line \
breaks. Answer with the corrected text only.

$text"

exec llama-cli --model "$model" --prompt "$prompt" --n-predict 512 --temp 0 \
  --no-display-prompt --simple-io --no-conversation 2>/dev/null
