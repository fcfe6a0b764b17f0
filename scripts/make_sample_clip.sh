#!/usr/bin/env bash
# Makes a sample clip with real people for velmorandix-seg from the two sample photos
# (scripts/fetch_photos.sh): 1280 x 720 at 30 frames a second, 5.5 s, H.264 in MP4, with a pan
# down the astronaut, a zoom into the cameraman and a turn of the astronaut back and forth.
# Kept out of git; made again only when missing or when this script is newer than the clip.
# Usage: scripts/make_sample_clip.sh [OUT]   (default third_party/clips/sample.mp4)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-third_party/clips/sample.mp4}
photos=third_party/photos
if [ -s "$out" ] && [ "$out" -nt "$0" ]; then
  echo "Sample clip already in $out"
  exit 0
fi
command -v ffmpeg >/dev/null || { echo "make_sample_clip.sh: ffmpeg is not installed (scripts/setup.sh)"; exit 1; }
for photo in astronaut.png camera.png; do
  [ -f "$photos/$photo" ] || { echo "make_sample_clip.sh: $photos/$photo is missing (scripts/fetch_photos.sh)"; exit 1; }
done
mkdir -p "$(dirname "$out")"

# Each photo is looped as a still and moved by a filter; concat joins the three shots.
#   pan:  the astronaut at 1280 x 1280, a 1280 x 720 window sliding from the face down, 2 s
#   zoom: the cameraman cut to 16:9 (head and camera), zooming in by 40 %, 2 s
#   turn: the astronaut at 720 x 720 in the middle, turning up to 0.5 rad either way, 1.5 s
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -loop 1 -framerate 30 -t 2 -i "$photos/astronaut.png" \
  -loop 1 -framerate 30 -t 2 -i "$photos/camera.png" \
  -loop 1 -framerate 30 -t 1.5 -i "$photos/astronaut.png" \
  -filter_complex "\
[0]scale=1280:1280,crop=1280:720:0:'(ih-oh)*t/2',setsar=1,format=yuv420p[pan];\
[1]scale=1280:1280,crop=1280:720:0:60,zoompan=z='1+0.4*on/60':x='iw/2-iw/zoom/2':y='ih/3-ih/zoom/3':d=1:s=1280x720:fps=30,setsar=1,format=yuv420p[zoom];\
[2]scale=720:720,pad=1280:720:(ow-iw)/2:0,rotate='0.5*sin(2*PI*t/1.5)':fillcolor=black,setsar=1,format=yuv420p[turn];\
[pan][zoom][turn]concat=n=3:v=1:a=0[clip]" \
  -map "[clip]" -r 30 -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -movflags +faststart \
  "$out.part.mp4"
mv "$out.part.mp4" "$out"
echo "Sample clip: $out ($(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$out"))"
