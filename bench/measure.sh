# Sourced by the bench scripts.
# measure LABEL CMD... -> prints "LABEL<TAB>seconds<TAB>peak MB", the best of
# $REPEAT runs (default 3): single runs of a few seconds vary a lot on a shared machine.
measure() {
    local label=$1; shift
    local log best="" bestRss=0 i wall rss
    log=$(mktemp)
    for ((i = 0; i < ${REPEAT:-3}; i++)); do
        /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; rm -f "$log"; exit 1; }
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
            awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
        rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$log")
        if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
        [ "$rss" -gt "$bestRss" ] && bestRss=$rss
    done
    rm -f "$log"
    printf '%s\t%s\t%s\n' "$label" "$best" "$bestRss"
}
