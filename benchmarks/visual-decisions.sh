#!/usr/bin/env bash
# The picture decision on mixed corpora of real photographs: each of Debian's wallpaper photos
# with copies of many kinds (resized, recompressed, cropped, brightened, blurred, noisy, turned,
# flipped, transposed, grey, other formats) and the packages' other wallpapers as unrelated
# pictures, split into two corpora. visual_decisions.py scores every pair from Twinsifter's own
# signatures with the decision as it is, with the one it replaced (the second picture's
# variants only, greyscale for every pair) and with each change alone, every variant and
# greyscale on, and prints pair recall and precision at tolerances 0, 1 and 2; then the groups
# of a search of all the pictures at those tolerances.
# Usage: benchmarks/visual-decisions.sh [WORK_FOLDER]   (default /tmp/twinsifter-visual-decisions)
set -euo pipefail
cd "$(dirname "$0")/.."
source benchmarks/visual-photos.sh
work=$(outside_repository "${1:-/tmp/twinsifter-visual-decisions}")
install_packages imagemagick python3 python3-numpy "${photo_packages[@]}"
scripts/install-deps.sh
build_cli
rm -rf "$work"
mkdir -p "$work/photos" "$work/corpus" "$work/sig"
copy_photos "$work/photos"
kinds=(
  "resize50:-resize 50% -quality 92:jpg"
  "jpeg40:-quality 40:jpg"
  "crop90:-gravity center -crop 90%x90%+0+0 +repage -quality 92:jpg"
  "bright:-modulate 125 -quality 92:jpg"
  "blur:-blur 0x3 -quality 92:jpg"
  "noise:-attenuate 0.6 +noise Gaussian -quality 92:jpg"
  "r90l:-rotate -90 -quality 92:jpg"
  "r90r:-rotate 90 -quality 92:jpg"
  "r180:-rotate 180 -quality 92:jpg"
  "flip:-flip -quality 92:jpg"
  "flop:-flop -quality 92:jpg"
  "transpose:-transpose -quality 92:jpg"
  "transverse:-transverse -quality 92:jpg"
  "grey:-colorspace Gray -quality 92:jpg"
  "greyrgb:-colorspace Gray -type TrueColor -quality 92:jpg"
  "greyflop:-colorspace Gray -flop -quality 92:jpg"
  "png:-resize 50%:png"
  "tiff:-resize 50%:tiff"
)
make_copies() {
  local photo=$1 stem arguments=() kind name ops extension
  stem=$(basename "${photo%.*}")
  for kind in "${kinds[@]}"; do
    IFS=: read -r name ops extension <<<"$kind"
    # shellcheck disable=SC2206
    arguments+=("(" +clone $ops -write "$work/corpus/$stem--$name.$extension" +delete ")")
  done
  cp "$photo" "$work/corpus/$stem--photo.jpg"
  convert "$photo" "${arguments[@]}" null: 2>/dev/null
}
export work
export -f make_copies
kinds_text=$(printf '%s\n' "${kinds[@]}")
export kinds_text
find "$work/photos" -type f -print0 | xargs -0 -P2 -I{} bash -c 'mapfile -t kinds <<<"$kinds_text"; make_copies "$1"' _ {}
# Unrelated pictures: the packages' other wallpapers, each once.
n=0
for f in /usr/share/backgrounds/mate/*/*.* /usr/share/wallpapers/*/contents/images/1920x1080.* /usr/share/backgrounds/umang*.jpg; do
  [[ -f $f ]] || continue
  skip=0
  for p in "${photos[@]}"; do
    [[ $p == "$f" ]] && skip=1
    case $f in /usr/share/wallpapers/*) [[ ${p%/contents/*} == "${f%/contents/*}" ]] && skip=1 ;; esac
  done
  [[ $skip == 1 ]] && continue
  n=$((n + 1))
  cp "$f" "$work/corpus/zz-distractor$n--other.${f##*.}"
done
echo "distractors: $n" >&2
export cli
find "$work/corpus" -type f -print0 | xargs -0 -P2 -I{} bash -c 'out=$work/sig/$(basename "$1").json;
  "$cli" signature --variants r180,r90l,r90r,vflip,hflip "$1" >"$out" 2>/dev/null || rm -f "$out"' _ {}
# The search itself on both corpora at once, for its groups.
for tolerance in 0 1 2; do
  TWINSIFTER_HOME="$work/home" "$cli" --visual --pictures-only --cache-size 10000 --tolerance "$tolerance" \
    --variants r180,r90l,r90r,vflip,hflip,grey --json "$work/corpus" >"$work/search-t$tolerance.json" 2>/dev/null
done

/usr/bin/python3 benchmarks/visual_decisions.py "$work"
