# shellcheck shell=bash source-path=SCRIPTDIR
# Sourced by the HTTP benchmarks that check their own programs: common.sh and its scratch folder.

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_scratch
