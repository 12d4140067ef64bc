#!/usr/bin/env bash
# Runs the orthokit command and Debian's hunspell (en_US) side by side on the same words of real
# text with misspellings and prints words checked per second, suggestion lists per second and
# the ratios. Usage: bench/orthokit_vs_hunspell.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-20}
cli=$build/bin/orthokit
lib=$build/lib
for f in "$cli" "$lib/liborthokit.so.1" "$lib/MainUS.DIC"; do
  [ -e "$f" ] || { echo "missing $f: build the orthokit-cli target first" >&2; exit 1; }
done
command -v hunspell >/dev/null || { echo "hunspell is not installed (bash tools/setup.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The library's files in a directory of this run's own.
cp "$lib/liborthokit.so.1" "$lib/MainUS.DIC" "$work/"
python3 "$here/orthokit_corpus.py" > "$work/words"
for i in $(seq "$rounds"); do cat "$work/words"; done > "$work/text"
words=$(wc -l < "$work/text")
# CPU seconds (user + system) of one command: the machine may be shared, wall time is noisy.
cpu() {
  local out=$1; shift
  /usr/bin/time -f '%U %S %e' -o "$work/time" "$@" > "$out"
  awk '{printf "%.3f %.3f\n", $1 + $2, $3}' "$work/time"
}
rate() { python3 -c "print(f'{$1 / $2:,.0f}')"; }

read -r ok_l ok_lw < <(cpu "$work/ok.l" env LD_LIBRARY_PATH="$work" "$cli" -d MainUS.DIC -l "$work/text")
read -r hs_l hs_lw < <(cpu "$work/hs.l" hunspell -d en_US -l "$work/text")

# Suggestions: the first misspelled words of the corpus, each asked once (hunspell takes about a
# tenth of a second for each).
# The whole listing goes to a file first: a reader leaving early (head) would end the writer
# with SIGPIPE, which pipefail turns into the script's own failure.
LD_LIBRARY_PATH="$work" "$cli" -d MainUS.DIC -l "$work/words" > "$work/missed.all"
head -n "${SUGGEST_WORDS:-300}" "$work/missed.all" > "$work/missed"
missed=$(wc -l < "$work/missed")
read -r ok_s ok_sw < <(cpu "$work/ok.s" env LD_LIBRARY_PATH="$work" "$cli" -d MainUS.DIC -s "$work/missed")
read -r hs_s hs_sw < <(cpu "$work/hs.a" sh -c "hunspell -d en_US -a < '$work/missed'")

echo "corpus: $words words ($rounds rounds), $(wc -l < "$work/ok.l") flagged by orthokit, $(wc -l < "$work/hs.l") by hunspell; $missed words for suggestions"
printf '%-34s %12s %12s %14s\n' "" "CPU seconds" "wall seconds" "per CPU second"
printf '%-34s %12s %12s %14s\n' "orthokit -l (words checked)" "$ok_l" "$ok_lw" "$(rate "$words" "$ok_l")"
printf '%-34s %12s %12s %14s\n' "hunspell -l (words checked)" "$hs_l" "$hs_lw" "$(rate "$words" "$hs_l")"
printf '%-34s %12s %12s %14s\n' "orthokit -s (suggestion lists)" "$ok_s" "$ok_sw" "$(rate "$missed" "$ok_s")"
printf '%-34s %12s %12s %14s\n' "hunspell -a (suggestion lists)" "$hs_s" "$hs_sw" "$(rate "$missed" "$hs_s")"
echo "check speed ratio orthokit/hunspell: $(python3 -c "print(f'{$hs_l / $ok_l:.1f}x')")"
echo "suggestion speed ratio orthokit/hunspell: $(python3 -c "print(f'{$hs_s / $ok_s:.1f}x')")"
