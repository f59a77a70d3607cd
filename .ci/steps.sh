# shellcheck shell=bash
# What the steps of .ci/ share, sourced by each (and by .ci/run): how a
# step takes its arguments and fails, how a table runs some of its rows, the
# README's commands that CI runs, and the release's files by the names that
# packaging/artefacts gives them, which no step writes itself.

# arguments USAGE COUNT "$@": the step's arguments, which must be COUNT.
arguments() {
    local usage=$1 count=$2
    shift 2
    if [ $# -ne "$count" ]; then
        echo "usage: .ci/$(basename "$0") $usage" >&2
        exit 2
    fi
}

# fail WHAT...: says which check of the step failed, and ends it.
fail() {
    echo "$(basename "$0") failed: $*"
    exit 1
}

# A step that is a table of rows runs all of them, or those that its words
# after USAGE name: each a row's name or a pattern of names (bash's, so
# quoted), with the rows that those need, which run first, as they come in
# the table. With --list alone it lists its rows, and runs none. A row is
# declared where it runs, by a line that starts with "row NAME [NEED...]" or
# "if row NAME [NEED...]", which the list reads from the step's own file:
# each NEED a row above it, whose work this one uses.

# rows_of USAGE COUNT "$@": the step's arguments, as arguments takes them,
# then the rows to run.
rows_of() {
    local usage=$1 count=$2 line name need pattern matched words n
    shift 2
    declare -gA row_needs=() row_wanted=() row_reached=()
    row_names=()
    while IFS= read -r line; do
        line=${line#"${line%%[![:space:]]*}"}
        line=${line#if }
        [[ $line == "row "* ]] || continue
        read -ra words <<<"${line%%[;&|]*}"
        name=${words[1]-}
        [[ $name =~ ^[A-Za-z0-9][A-Za-z0-9.-]*$ ]] ||
            fail "a row's name that is no plain word: $line"
        [ -z "${row_needs[$name]+set}" ] || fail "two rows named $name"
        for need in "${words[@]:2}"; do
            [ -n "${row_needs[$need]+set}" ] ||
                fail "row $name needs $need, which is no row above it"
        done
        row_needs[$name]=${words[*]:2}
        row_names+=("$name")
    done <"$0"
    if [ $# -eq 1 ] && [ "$1" = --list ]; then
        for name in "${row_names[@]}"; do
            echo "$name${row_needs[$name]:+ (needs ${row_needs[$name]})}"
        done
        exit 0
    fi
    if [ $# -lt "$count" ]; then
        echo "usage: .ci/$(basename "$0") $usage [ROW...], or .ci/$(basename "$0") --list" >&2
        exit 2
    fi
    shift "$count"
    for name in "${row_names[@]}"; do
        [ $# -gt 0 ] || row_wanted[$name]=named
        for pattern in "$@"; do
            # shellcheck disable=SC2053 # a pattern, as the caller wrote it
            [[ $name != $pattern ]] || row_wanted[$name]=named
        done
    done
    for pattern in "$@"; do
        matched=false
        for name in "${row_names[@]}"; do
            # shellcheck disable=SC2053
            [[ $name != $pattern ]] || matched=true
        done
        $matched || fail "no row is named $pattern (.ci/$(basename "$0") --list names them)"
    done
    # Last to first: a row's needs are above it, and theirs above them.
    for ((n = ${#row_names[@]} - 1; n >= 0; n--)); do
        name=${row_names[n]}
        [ -n "${row_wanted[$name]-}" ] || continue
        for need in ${row_needs[$name]}; do
            [ -n "${row_wanted[$need]-}" ] || row_wanted[$need]=needed
        done
    done
    if [ $# -gt 0 ]; then
        local -A by=([named]="" [needed]="")
        for name in "${row_names[@]}"; do
            [ -z "${row_wanted[$name]-}" ] || by[${row_wanted[$name]}]+=" $name"
        done
        echo "rows:${by[named]}${by[needed]:+; needed by them:${by[needed]}}"
    fi
}

# row NAME [NEED...]: true if the row NAME is to run, with row set to NAME;
# its line must be the one that rows_of read.
row() {
    if [ -z "${row_needs[$1]+set}" ] || [ "${*:2}" != "${row_needs[$1]}" ]; then
        fail "row $*: not a line of the table that rows_of reads"
    fi
    # shellcheck disable=SC2034 # the row's own commands read it
    row=$1
    row_reached[$1]=1
    [ -n "${row_wanted[$1]-}" ]
}

# selected NAME: whether the row NAME runs, for its checks further down.
selected() {
    [ -n "${row_needs[$1]+set}" ] || fail "selected $1: no such row"
    [ -n "${row_wanted[$1]-}" ]
}

# rows_end: at the end of the table, every row that was to run has.
rows_end() {
    local name missed=()
    for name in "${row_names[@]}"; do
        [ -z "${row_wanted[$name]-}" ] || [ -n "${row_reached[$name]-}" ] || missed+=("$name")
    done
    [ ${#missed[@]} -eq 0 ] || fail "rows declared but never reached: ${missed[*]}"
}

papers=$(dirname "${BASH_SOURCE[0]}")/../packaging/make-papers

# doc_block FILE HEADING N: the N-th block of shell commands under the line
# HEADING of the document FILE, before the next heading: what the document
# tells its reader to run, which a step runs as written.
doc_block() {
    awk -v heading="$2" -v n="$3" '$0 == heading { f = 1; next } f && /^#+ / { exit }
        f && /^```sh/ { b++; s = (b == n); next } s && /^```/ { exit } s { print }' "$1"
}

# readme_first FILE HEADING: the first line of the first block of shell
# commands under the line HEADING of the document FILE.
readme_first() {
    awk -v heading="$2" '$0 == heading { f = 1 } f && /^```sh/ { getline; print; exit }' "$1"
}

# readme_commands TOP: the commands of TOP/README.md that CI runs as
# written, each checked to be there: run_command and test_command, under
# "## Build and run" and "## Test", which must start by setting up what they
# need; plain_build, the plain build's line; and privileged_rows, the line
# that runs the privileged test rows with sudo.
readme_commands() {
    local readme=$1/README.md
    run_command=$(readme_first "$readme" '## Build and run')
    test_command=$(readme_first "$readme" '## Test')
    plain_build=$(grep -m1 '^script/bootstrap plain ' "$readme" || true)
    privileged_rows=$(grep -m1 '^sudo build/default/tests/ahoj_tests ' "$readme" || true)
    [[ $run_command == script/bootstrap* ]] ||
        fail "README.md: no command starting with script/bootstrap under '## Build and run'"
    [[ $test_command == script/bootstrap* ]] ||
        fail "README.md: no command starting with script/bootstrap under '## Test'"
    [ -n "$plain_build" ] || fail "README.md: no plain build line"
    [ -n "$privileged_rows" ] || fail "README.md: no line that runs the privileged rows with sudo"
}

# documented_repo FILE: the .repo file for dnf that the document FILE shows.
documented_repo() {
    awk '/^\[ahoj\]$/ { f = 1 } f && /^```/ { exit } f { print }' "$1"
}

# refit_sums DIR: DIR's SHA256SUMS made to fit its files again, as a change
# on purpose does, so that what changed is left for a later check to find.
refit_sums() {
    (cd "$1" && mapfile -t listed < <(awk '{ print $2 }' SHA256SUMS) &&
        sha256sum "${listed[@]}" >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS)
}

# logged LOG COMMAND...: COMMAND with its output in LOG, which is kept; its
# last lines shown, and its status returned, when it fails.
logged() {
    local log=$1 status=0
    shift
    "$@" >"$log" 2>&1 || status=$?
    if [ $status -ne 0 ]; then
        echo "$* failed ($status); the last lines of $log:"
        tail -n 40 "$log"
    fi
    return $status
}

# release_file KIND VERSION: the name of that file of that release (KIND deb,
# rpm, srpm, archive, image, source, provenance, bom or record).
release_file() {
    "$papers" names "$2" | sed -n "s/^$1=//p"
}

# release_names DIR: path_of[KIND], the path of each file of the release in DIR,
# file_of[KIND], its name alone, and version, the release's, which its
# SHA256SUMS gives.
release_names() {
    local pair
    version=$("$papers" version-of "$1/SHA256SUMS")
    declare -gA path_of=() file_of=()
    # shellcheck disable=SC2034 # read by the steps that source this
    while IFS= read -r pair; do
        file_of[${pair%%=*}]=${pair#*=}
        path_of[${pair%%=*}]=$1/${pair#*=}
    done < <("$papers" names "$version")
}

# later COMMAND...: COMMAND started beside the others that later started, at
# most side_by_side at once, in a subshell that stops at its first failure,
# its output kept; settle waits for each, in the order they were started,
# prints its output, and fails if any failed. Only rows that share nothing
# but what they read are started so.
side_by_side=${AHOJ_SIDE_BY_SIDE:-4}
later_logs=() later_pids=()
later() {
    while [ "$(jobs -rp | wc -l)" -ge "$side_by_side" ]; do
        wait -n || true
    done
    local log
    log=$(mktemp "${TMPDIR:-/tmp}/later.XXXXXX")
    (
        set +e
        (
            set -e
            "$@"
        )
        echo $? >"$log.status"
    ) >"$log" 2>&1 &
    later_pids+=($!)
    later_logs+=("$log")
}
settle() {
    local log failed=0
    wait "${later_pids[@]}" 2>/dev/null || true
    for log in "${later_logs[@]}"; do
        cat "$log"
        [ "$(cat "$log.status" 2>/dev/null)" = 0 ] || failed=$((failed + 1))
        rm -f "$log" "$log.status"
    done
    later_logs=() later_pids=()
    [ $failed -eq 0 ] || fail "$failed of the rows run side by side failed"
}
