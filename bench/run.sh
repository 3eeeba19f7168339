#!/usr/bin/env bash
# The benchmark of the speed a user feels: builds a Release tree in
# build/bench, generates its inputs in build/bench/inputs, runs every
# measurement against the simulated device and prints one table.
#
#   bash bench/run.sh            # everything (about 10 minutes on two cores)
#   BENCH_ONLY="P3 P8" bash bench/run.sh   # only those measurements
#
# Environment: BENCH_BUILD (default build/bench) the build tree,
# BENCH_KEEP=1 keeps the generated inputs, BENCH_ONLY the measurements to
# run (all when unset).
#
# Measurements (the simulator lives in the measuring process; its own CPU
# time and memory are kept apart from the program's):
#   P1  built-in memory: 64 MiB through the whole stack, timed simulator at
#       6 and 3 MHz; throughput / (clock / 8); USB writes and reads per MiB
#   P2  card: the same for a 32 MiB contiguous file on a FAT16 card image
#       (32 KiB clusters), on a FAT32 image (4 KiB clusters) and on an 8 GiB
#       SDHC card (FAT32, 32 KiB clusters, block addresses)
#   P1 and P2 run once more through the libftdi1 provider (Debian's
#   libftdi1 over the libusb stand-in, alone on the loader path), right
#   after the D2XX runs of the same invocation
#   P3  connect to a card (timed, 6 MHz): 2 GiB FAT32 with 4 KiB clusters,
#       2 GiB FAT16 with 32 KiB clusters, and the FAT32 card once more with
#       its FSInfo free count unusable; time from connect to the listed
#       files and to the exact free space (checked against fsck.fat)
#   P4  clip repair of a 1 GiB clip / ffmpeg -c copy of it (bench/cliprepair)
#   P5  the window with 10 000 files: fill plus "Select all"
#   P6  program CPU per MiB of a download, untimed simulator
#   P7  peak resident memory during a 1 GiB download (and a 256 MiB one)
#   P8  listing 500 files with long names and their recording times in a
#       card's root directory (FAT32, timed, 6 MHz)
#   P9  listing a camera's card with 20 folders of 500 files each
#       (DCIM/1NNABCDE/PICT####.JPG, FAT32, timed, 6 MHz), folders included
#   P15 deleting the 500 small files of the P8 card (a copy of it) in one
#       run of changes (FAT32, timed, 6 MHz); fsck.fat -n judges the card
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench}
inputs=$build/inputs
results=$build/results
bin=$build/bench
sim=$build/sim

[ -x "$root/scripts/setup.sh" ] && bash "$root/scripts/setup.sh"

# ------------------------------------------------------------------ build
echo "== building the Release tree in $build"
mkdir -p "$build"
cmake -S "$root/bench/tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVADREL_TESTS=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
ninja -C "$build" -j"$(nproc)" vadrel_bench >"$build/build.log" 2>&1 ||
  { tail -40 "$build/build.log"; exit 1; }

# ------------------------------------------------------------------ inputs
echo "== generating the inputs in $inputs"
rm -rf "$inputs" "$results"
mkdir -p "$inputs" "$results"
export XDG_CONFIG_HOME=$inputs/config   # a settings store of the benchmark's own
mkdir -p "$XDG_CONFIG_HOME"
export LD_LIBRARY_PATH=$sim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

MiB=1048576
# want TAG: true when the measurement TAG is to run.
want() { [ -z "${BENCH_ONLY:-}" ] || [[ " $BENCH_ONLY " == *" $1 "* ]]; }
# A file of `size` bytes of noise.
make_file() { head -c "$2" /dev/urandom >"$1"; }

# Built-in memory folders, one file each (the simulator keeps a folder's
# files in memory).
mkdir -p "$inputs/dsp64" "$inputs/dsp256" "$inputs/dsp1g"
make_file "$inputs/dsp64/0001_20060921_140509.jpg" $((64 * MiB))
if want P7; then
  make_file "$inputs/dsp256/0002_20060921_140510.jpg" $((256 * MiB))
  make_file "$inputs/dsp1g/0003_20060921_140511.jpg" $((1024 * MiB))
fi

# Card images, sparse: FAT32 with 4 KiB clusters (a 2 MiB FAT) and FAT16
# with 32 KiB clusters (2 GiB less 1 MiB: FAT16 cannot count the clusters of
# a full 2 GiB at 32 KiB). Each holds one contiguous 32 MiB file.
truncate -s 2G "$inputs/fat32.img"
mkfs.fat -F 32 -s 8 -S 512 "$inputs/fat32.img" >/dev/null
truncate -s 2047M "$inputs/fat16.img"
mkfs.fat -F 16 -s 64 -S 512 "$inputs/fat16.img" >/dev/null
head -c $((32 * MiB)) "$inputs/dsp64/0001_20060921_140509.jpg" >"$inputs/card32.bin"
# An 8 GiB SDHC card as cards come formatted as FAT32 (32 KiB clusters).
truncate -s 8G "$inputs/sdhc.img"
mkfs.fat -F 32 -s 64 -S 512 "$inputs/sdhc.img" >/dev/null
for fs in fat32 fat16 sdhc; do
  mcopy -i "$inputs/$fs.img" "$inputs/card32.bin" ::BIG.BIN
done
rm -f "$inputs/card32.bin"
# The FAT32 card whose FSInfo block does not know the free count (as after
# a system that does not keep it): the free space has to be counted.
cp --sparse=always "$inputs/fat32.img" "$inputs/fat32-nofsinfo.img"
fsinfo=$(od -An -tu2 -j48 -N2 "$inputs/fat32.img" | tr -d ' ')
printf '\xff\xff\xff\xff' | dd of="$inputs/fat32-nofsinfo.img" bs=1 seek=$((fsinfo * 512 + 488)) conv=notrunc status=none
# The exact free bytes of a card image, as fsck.fat counts them.
exact_free() {
  local line used total cluster
  line=$(fsck.fat -n "$1" 2>/dev/null | tail -1)          # "...: N files, USED/TOTAL clusters"
  used=${line##*files, }; used=${used%%/*}
  total=${line##*/}; total=${total%% *}
  cluster=$(( $(od -An -tu1 -j13 -N1 "$1" | tr -d ' ') * 512 ))
  echo $(( (total - used) * cluster ))
}

# A card with 500 files with long names in its root directory (FAT32, 4 KiB
# clusters, 512 MiB).
mkdir -p "$inputs/card500"
(cd "$inputs/card500" && for i in $(seq 1 500); do
   printf -v name 'Picture %04d.jpg' "$i"
   head -c $((1000 + i)) /dev/urandom >"$name"
 done)
truncate -s 512M "$inputs/fat32-500.img"
mkfs.fat -F 32 -s 8 -S 512 "$inputs/fat32-500.img" >/dev/null
mcopy -i "$inputs/fat32-500.img" "$inputs/card500"/* ::/

# A camera's card: 20 folders of 500 pictures each below DCIM (FAT32, 4 KiB
# clusters, 512 MiB).
if want P9; then
  mkdir -p "$inputs/camera/DCIM"
  for f in $(seq 100 119); do
    mkdir -p "$inputs/camera/DCIM/${f}ABCDE"
    (cd "$inputs/camera/DCIM/${f}ABCDE" && for i in $(seq 1 500); do
       printf -v name 'PICT%04d.JPG' "$i"
       truncate -s $((2000 + i)) "$name"
     done)
  done
  truncate -s 512M "$inputs/fat32-camera.img"
  mkfs.fat -F 32 -s 8 -S 512 "$inputs/fat32-camera.img" >/dev/null
  mcopy -s -i "$inputs/fat32-camera.img" "$inputs/camera/DCIM" ::/
  rm -rf "$inputs/camera"
fi

# A built-in memory with 10 000 small sparse files: 9999 carry their number
# in the name, one takes the next number.
mkdir -p "$inputs/dsp10k"
(cd "$inputs/dsp10k" && for i in $(seq 1 9999); do
   printf -v name '%04d_20060921_%02d%02d%02d.jpg' "$i" $((i / 3600 % 24)) $((i / 60 % 60)) $((i % 60))
   truncate -s $((1000 + i)) "$name"
 done && truncate -s 4242 zz_extra.jpg)

# A simulator description: world NAME TIMED LINES...
world() {
  local file=$inputs/$1.ini timed=$2
  shift 2
  { printf '[sim]\ntimed = %s\n[device]\nname = Vadrel\n' "$timed"; printf '%s\n' "$@"; } >"$file"
  echo "$file"
}

# stack NAME WORLD ARGS...: one run of vadrel_stack_bench into results/NAME.
stack() {
  local name=$1 config=$2
  shift 2
  mkdir -p "$results/$name.out"
  VADREL_SIM_CONFIG=$config "$bin/vadrel_stack_bench" "$@" >"$results/$name" 2>"$results/$name.err" ||
    echo "failed" >>"$results/$name"
  rm -rf "$results/$name.out"
}
download() {  # download NAME WORLD FILE CLOCK [--rss BYTES]
  local name=$1 config=$2 file=$3 clock=$4
  shift 4
  stack "$name" "$config" download "$file" "$clock" "$results/$name.out" "$@"
}
# The same through the libftdi1 provider: only the libusb stand-in on the
# loader path, as on a machine without the D2XX library; the system's
# libftdi1 runs on it.
download_libftdi() {
  LD_LIBRARY_PATH=$sim/libusb download "$@"
}

nand64_timed=$(world nand64-timed 1 "dsp_files = $inputs/dsp64")
nand64=$(world nand64 0 "dsp_files = $inputs/dsp64")
nand256=$(world nand256 0 "dsp_files = $inputs/dsp256")
nand1g=$(world nand1g 0 "dsp_files = $inputs/dsp1g")
fat16_timed=$(world fat16-timed 1 "destmemory = 0" "card_image = $inputs/fat16.img")
fat32_timed=$(world fat32-timed 1 "destmemory = 0" "card_image = $inputs/fat32.img")
sdhc_timed=$(world sdhc-timed 1 "destmemory = 0" "card_image = $inputs/sdhc.img" "card_kind = sdhc")
fat32_nofsinfo_timed=$(world fat32-nofsinfo-timed 1 "destmemory = 0" "card_image = $inputs/fat32-nofsinfo.img")
card500_timed=$(world card500-timed 1 "destmemory = 0" "card_image = $inputs/fat32-500.img")
if want P15; then
  cp --sparse=always "$inputs/fat32-500.img" "$inputs/fat32-500-delete.img"
fi
card500_delete_timed=$(world card500-delete-timed 1 "destmemory = 0" "card_image = $inputs/fat32-500-delete.img")
nand10k=$(world nand10k 0 "dsp_files = $inputs/dsp10k")
camera_timed=$(world camera-timed 1 "destmemory = 0" "card_image = $inputs/fat32-camera.img")

# ------------------------------------------------------------------ timed runs
# The timed transfers spend nearly all their time waiting for the simulated
# wire, so they run side by side; the memory runs go along with them. The
# connect times and everything measured in CPU or window time run alone.
echo "== P1, P2, P7: timed downloads and the memory runs, side by side"
pids=()
if want P1; then
  download p1_6mhz "$nand64_timed" 0001_20060921_140509.jpg 6000000 & pids+=($!)
  download p1_3mhz "$nand64_timed" 0001_20060921_140509.jpg 3000000 & pids+=($!)
fi
if want P2; then
  download p2_fat16_6mhz "$fat16_timed" BIG.BIN 6000000 & pids+=($!)
  download p2_fat16_3mhz "$fat16_timed" BIG.BIN 3000000 & pids+=($!)
  download p2_fat32_6mhz "$fat32_timed" BIG.BIN 6000000 & pids+=($!)
  download p2_sdhc_6mhz "$sdhc_timed" BIG.BIN 6000000 & pids+=($!)
fi
if want P7; then
  (download p7_256 "$nand256" 0002_20060921_140510.jpg 6000000 --rss $((256 * MiB))
   download p7_1g "$nand1g" 0003_20060921_140511.jpg 6000000 --rss $((1024 * MiB))) & pids+=($!)
fi

[ ${#pids[@]} -eq 0 ] || wait "${pids[@]}"
[ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$inputs/dsp256" "$inputs/dsp1g"

pids=()
if want P1; then
  echo "== P1, P2 through the libftdi1 provider"
  download_libftdi p1_6mhz_libftdi "$nand64_timed" 0001_20060921_140509.jpg 6000000 & pids+=($!)
  download_libftdi p1_3mhz_libftdi "$nand64_timed" 0001_20060921_140509.jpg 3000000 & pids+=($!)
fi
if want P2; then
  download_libftdi p2_fat16_6mhz_libftdi "$fat16_timed" BIG.BIN 6000000 & pids+=($!)
  download_libftdi p2_fat16_3mhz_libftdi "$fat16_timed" BIG.BIN 3000000 & pids+=($!)
  download_libftdi p2_fat32_6mhz_libftdi "$fat32_timed" BIG.BIN 6000000 & pids+=($!)
fi
[ ${#pids[@]} -eq 0 ] || wait "${pids[@]}"

# ------------------------------------------------------------------ alone
if want P3; then
  echo "== P3: connecting to the card images"
  stack p3_fat32 "$fat32_timed" connect 6000000
  stack p3_fat16 "$fat16_timed" connect 6000000
  stack p3_fat32_nofsinfo "$fat32_nofsinfo_timed" connect 6000000
  for fs in fat32 fat16 fat32-nofsinfo; do
    echo "exact_free $(exact_free "$inputs/$fs.img")" >>"$results/p3_${fs//-/_}"
  done
fi

if want P8; then
  echo "== P8: listing 500 files"
  stack p8_list500 "$card500_timed" list 6000000
fi

if want P9; then
  echo "== P9: listing 20 folders of 500 files"
  stack p9_list_folders "$camera_timed" list-all 6000000
fi

if want P15; then
  echo "== P15: deleting 500 small files"
  stack p15_delete500 "$card500_delete_timed" delete 6000000
  fsck.fat -n "$inputs/fat32-500-delete.img" >"$results/p15_fsck" 2>&1 && echo "fsck clean" >>"$results/p15_delete500"
fi

if want P6; then
  echo "== P6: CPU of an untimed download"
  download p6 "$nand64" 0001_20060921_140509.jpg 6000000
fi

if want P5; then
  echo "== P5: the window with 10 000 files"
  VADREL_SIM_CONFIG=$nand10k xvfb-run -a "$bin/vadrel_window_bench" >"$results/p5" 2>"$results/p5.err" ||
    echo "failed" >>"$results/p5"
fi

if want P4; then
  echo "== P4: clip repair of 1 GiB clips against ffmpeg's stream copy"
  mkdir -p "$inputs/clips"
  "$bin/cliprepair/bench_cliprepair" 1024 "$inputs/clips" 0 >"$results/p4_intact" 2>&1 ||
    echo "failed" >>"$results/p4_intact"
  "$bin/cliprepair/bench_cliprepair" 1024 "$inputs/clips" 5 >"$results/p4_broken" 2>&1 ||
    echo "failed" >>"$results/p4_broken"
  rm -rf "$inputs/clips"
fi

# ------------------------------------------------------------------ table
get() { awk -v k="$2" '$1 == k { print $2; exit }' "$results/$1" 2>/dev/null || true; }
failed() { grep -qx failed "$results/$1" 2>/dev/null; }
# P4 figures from the clip repair benchmark's own lines.
p4_ratio() { awk -F'  +' '/^P4 ratio, std::FILE\*/ { print $2 + 0; exit }' "$results/$1" 2>/dev/null || true; }
p4_frames() { awk '/^ffprobe packets/ { sub(/.*copy +/, ""); print; exit }' "$results/$1" 2>/dev/null || true; }

rows=()
row() { rows+=("$1|$2|$3|$4"); }
# verdict FIGURE OP GOAL: "yes" or "NO" ("-" when there is no figure)
verdict() {
  [ -z "$1" ] && { echo "-"; return; }
  awk -v f="$1" -v g="$3" -v op="$2" 'BEGIN {
    ok = (op == ">=") ? (f >= g) : (f <= g); print ok ? "yes" : "NO" }'
}
line_row() {  # line_row LABEL RESULT GOAL
  local ratio mib
  ratio=$(get "$2" line_ratio)
  failed "$2" && ratio=""
  row "$1" "${ratio:-failed} (w $(get "$2" usb_writes_per_mib)/MiB, r $(get "$2" usb_reads_per_mib)/MiB, $(get "$2" seconds) s)" ">= $3" "$(verdict "$ratio" ">=" "$3")"
}
if want P1; then
  line_row "P1 built-in memory 6 MHz" p1_6mhz 0.85
  line_row "P1 built-in memory 3 MHz" p1_3mhz 0.85
  line_row "P1 built-in memory 6 MHz, libftdi1" p1_6mhz_libftdi 0.85
  line_row "P1 built-in memory 3 MHz, libftdi1" p1_3mhz_libftdi 0.85
fi
if want P2; then
  line_row "P2 card FAT16 6 MHz" p2_fat16_6mhz 0.95
  line_row "P2 card FAT16 3 MHz" p2_fat16_3mhz 0.80
  line_row "P2 card FAT32/4K 6 MHz" p2_fat32_6mhz 0.95
  line_row "P2 card SDHC 8 GiB FAT32/32K 6 MHz" p2_sdhc_6mhz 0.985
  line_row "P2 card FAT16 6 MHz, libftdi1" p2_fat16_6mhz_libftdi 0.95
  line_row "P2 card FAT16 3 MHz, libftdi1" p2_fat16_3mhz_libftdi 0.80
  line_row "P2 card FAT32/4K 6 MHz, libftdi1" p2_fat32_6mhz_libftdi 0.95
fi

for fs in fat32 fat16 fat32_nofsinfo; do
  want P3 || break
  goal=1; [ $fs = fat16 ] && goal=0.7
  label="P3 connect $fs 2 GiB, listed"
  [ $fs = fat32_nofsinfo ] && label="P3 connect fat32 2 GiB, no FSInfo count, listed"
  s=$(get p3_$fs seconds); failed p3_$fs && s=""
  f=$(get p3_$fs free_seconds); failed p3_$fs && f=""
  exact="exact"; [ "$(get p3_$fs free_bytes)" = "$(get p3_$fs exact_free)" ] || exact="NOT exact"
  row "$label" "${s:-failed} s ($(get p3_$fs usb_reads) reads); exact free space ($exact) at ${f:-failed} s" "<= $goal s" "$(verdict "$s" "<=" $goal)"
done

s=$(get p8_list500 seconds); failed p8_list500 && s=""
want P8 && row "P8 list 500 files with recording times" "${s:-failed} s ($(get p8_list500 files) files, $(get p8_list500 usb_reads) reads; names then times: $(get p8_list500 names_then_times_seconds) s)" "<= 1 s" "$(verdict "$s" "<=" 1)"
s=$(get p9_list_folders seconds); failed p9_list_folders && s=""
want P9 && row "P9 list 20 folders of 500 files" "${s:-failed} s ($(get p9_list_folders files) files, $(get p9_list_folders folders) folders, $(get p9_list_folders usb_reads) reads)" "<= 3 s" "$(verdict "$s" "<=" 3)"
s=$(get p15_delete500 seconds); failed p15_delete500 && s=""
clean="fsck.fat -n NOT clean"; grep -qx "fsck clean" "$results/p15_delete500" 2>/dev/null && clean="fsck.fat -n clean"
want P15 && row "P15 delete 500 small files at 6 MHz" "${s:-failed} s ($(get p15_delete500 files) files, first delete with the owner map $(get p15_delete500 first_delete_seconds) s, $(get p15_delete500 usb_writes) USB writes; $clean)" "<= 20 s" "$(verdict "$s" "<=" 20)"

for kind in intact broken; do
  want P4 || break
  r=$(p4_ratio p4_$kind); failed p4_$kind && r=""
  row "P4 clip repair, $kind" "${r:-failed} (ffprobe $(p4_frames p4_$kind))" "<= 0.05" "$(verdict "$r" "<=" 0.05)"
done

# The window's fill (rows shown, marks, selection) plus "Select all"; the
# device layer's listing of the same files is measured apart.
s=$(get p5 window_fill_plus_select_all_seconds); failed p5 && s=""
want P5 && row "P5 10 000 files: fill + Select all" "${s:-failed} s (window fill $(get p5 window_fill_seconds), select all $(get p5 select_all_seconds), rows $(get p5 rows); device listing $(get p5 listing_seconds) s apart)" "<= 0.1 s" "$(verdict "$s" "<=" 0.1)"
c=$(get p5 connect_seconds)
want P5 && row "P5 connect with listing (pacing counted)" "${c:-failed} s + $(get p5 connect_paced_ms) ms paced polls" "-" "-"

cpu=$(get p6 program_cpu_ms_per_mib); failed p6 && cpu=""
want P6 && row "P6 program CPU" "${cpu:-failed} ms/MiB (with simulator $(get p6 process_cpu_ms_per_mib))" "<= 10 ms/MiB" "$(verdict "$cpu" "<=" 10)"

for run in p7_256 p7_1g; do
  want P7 || break
  kib=$(get $run rss_peak_kib); failed $run && kib=""
  mib=""; [ -n "$kib" ] && mib=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
  label="P7 peak RSS, 1 GiB download"; [ $run = p7_256 ] && label="P7 peak RSS, 256 MiB download"
  row "$label" "${mib:-failed} MiB" "<= 80 MiB" "$(verdict "$mib" "<=" 80)"
done

cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "Machine: $(nproc) CPUs, ${cpu_model:-unknown CPU}; $(date '+%Y-%m-%d %H:%M %Z')"
echo
printf '%-42s | %-72s | %-14s | %s\n' "metric" "figure" "goal" "met?"
printf '%s\n' "$(printf '%.0s-' $(seq 1 140))"
for r in "${rows[@]}"; do
  IFS='|' read -r metric figure goal met <<<"$r"
  printf '%-42s | %-72s | %-14s | %s\n' "$metric" "$figure" "$goal" "$met"
done
echo
echo "Raw figures: $results"

[ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$inputs"
