# shellcheck shell=bash
# What the steps of .ci/ share, sourced by each: how a step takes its
# arguments and fails, and the release's files by the names that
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

papers=$(dirname "${BASH_SOURCE[0]}")/../packaging/make-papers

# doc_block FILE HEADING N: the N-th block of shell commands under the line
# HEADING of the document FILE, before the next heading: what the document
# tells its reader to run, which a step runs as written.
doc_block() {
    awk -v heading="$2" -v n="$3" '$0 == heading { f = 1; next } f && /^#+ / { exit }
        f && /^```sh/ { b++; s = (b == n); next } s && /^```/ { exit } s { print }' "$1"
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
