# Sourced by the program's run tests. fresh_run <work folder> <repository
# root> <program> <frames> <name> runs the program headless on the sample
# data folder for that many frames with a fresh user and write folder,
# writing <work>/<name>.out and .err. Every run uses the same folders,
# emptied before each, so that the paths they print are alike too. The
# frames are drawn at 320 x 180, which keeps the software rasteriser cheap.
fresh_run() {
  local work=$1 repo=$2 program=$3 frames=$4 name=$5
  rm -rf "$work/run"
  mkdir -p "$work/run/cwd" "$work/run/user" "$work/run/write"
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$repo/data" "$work/run/write" > "$work/run/cwd/KWCONFIG"
  (cd "$work/run/cwd" && XDG_DATA_HOME="$work/run/user" "$program" -headless -width 320 -height 180 -simframes "$frames" \
     > "$work/$name.out" 2> "$work/$name.err") || { echo "$name: the program failed"; cat "$work/$name.err"; exit 1; }
}
