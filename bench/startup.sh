#!/usr/bin/env bash
# Start-up of tavro against `git --version`, both measured in the same run, as ratios:
#   - `tavro --version` (hyperfine, whole process, median);
#   - `tavro vm list` over 20 VM records (the same hyperfine run): it reads files only
#     and must not load what a request needs;
#   - the first frame of the interactive interface in a pseudo-terminal, against the
#     first output of `git --version` there (bench/support/first_output.cpp), with the
#     peak memory of tavro at that moment.
# Usage: bench/startup.sh <build-dir>; exits 1 when a goal is missed.
set -euo pipefail

build_dir=$(cd "${1:-build/bench}" && pwd)
tavro=$build_dir/tavro
first_output=$build_dir/bench/first_output
git=$(command -v git)
runs=${STARTUP_RUNS:-300}
frame_runs=${FRAME_RUNS:-100}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/project"
cd "$work/project"
export HOME=$work/home TAVRO_API_KEY=bench-key TERM=xterm-256color
unset NO_COLOR COLORTERM

# Twenty recorded VMs for `tavro vm list`.
mkdir -p -m 700 "$work/home/.tavro/vms"
for i in $(seq 1 20); do
  printf '{"public_id": "sbx-bench%02d", "job_group_id": "grp-%02d", "url": "https://vm.example/%02d", "alias": "bench", "dataset": "base", "service": "shop", "project_dir": "%s", "ssh_host": "sandbox-%d", "ssh_config_path": "%s/.tavro/ssh_%d.conf", "created_at": "2026-12-16T08:00:00Z", "state": "ready"}\n' \
    "$i" "$i" "$i" "$work/project" "$i" "$work/home" "$i" >"$work/home/.tavro/vms/sbx-bench$(printf %02d "$i").json"
done

status=0
verdict() {  # figure goal: sets $v
  if awk -v r="$1" -v g="$2" 'BEGIN { exit !(r <= g) }'; then v=met; else v="NOT met"; status=1; fi
}

hyperfine -N --style none --warmup 20 --runs "$runs" --export-csv "$work/version.csv" \
  "$git --version" "$tavro --version" "$tavro vm list" >/dev/null
# command,mean,stddev,median,user,system,min,max (seconds)
git_version=$(awk -F, 'NR == 2 { print $4 * 1000 }' "$work/version.csv")
tavro_version=$(awk -F, 'NR == 3 { print $4 * 1000 }' "$work/version.csv")
ratio=$(awk -v a="$tavro_version" -v b="$git_version" 'BEGIN { printf "%.2f", a / b }')
verdict "$ratio" 1.5
printf 'tavro --version   %6.2f ms   git --version %6.2f ms   ratio %5s   goal <= 1.5: %s\n' \
  "$tavro_version" "$git_version" "$ratio" "$v"
vm_list=$(awk -F, 'NR == 4 { print $4 * 1000 }' "$work/version.csv")
ratio=$(awk -v a="$vm_list" -v b="$git_version" 'BEGIN { printf "%.2f", a / b }')
verdict "$ratio" 2
printf 'tavro vm list     %6.2f ms   git --version %6.2f ms   ratio %5s   goal <= 2:   %s\n' \
  "$vm_list" "$git_version" "$ratio" "$v"

# Both show their first output in the same kind of terminal; tavro's first frame is
# complete once the main menu's last entry is drawn.
"$first_output" "$frame_runs" "git version" "$git" --version -- "Exit the CLI" "$tavro" >"$work/frame.tsv"
# program, median ms, fastest ms, median peak KiB
git_frame=$(awk -F'\t' 'NR == 1 { print $2 }' "$work/frame.tsv")
tavro_frame=$(awk -F'\t' 'NR == 2 { print $2 }' "$work/frame.tsv")
tavro_peak=$(awk -F'\t' 'NR == 2 { printf "%.1f", $4 / 1024 }' "$work/frame.tsv")
ratio=$(awk -v a="$tavro_frame" -v b="$git_frame" 'BEGIN { printf "%.2f", a / b }')
verdict "$ratio" 3
printf 'first frame       %6.2f ms   git --version %6.2f ms   ratio %5s   goal <= 3:   %s\n' \
  "$tavro_frame" "$git_frame" "$ratio" "$v"
verdict "$tavro_peak" 15
printf 'peak memory at the first frame   %5s MiB                          goal <= 15:  %s\n' \
  "$tavro_peak" "$v"
exit $status
