#!/usr/bin/env bash
# Turns the figures of scripts/bench.sh into a Markdown table and a chart:
#   bench/report.sh FIGURES.tsv REPORT.md REPORT.png
# FIGURES.tsv: one row a figure, tab-separated:
#   key, figure, peer, ours, theirs, unit, ratio, op (">=" or "<="), target,
#   held (a fixed cost behind the figure, with its measured share; may be empty)
# A target with a unit ("8 KiB") bounds ours itself, in the row's unit,
# instead of the ratio; the chart marks it as the ratio it allows.
set -euo pipefail
figures=$1 report=$2 chart=$3

{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores of" \
       "$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(uname -sr)."
  echo "Ours and the peer ran alternately in the same run; figures are medians."
  echo
  echo "| figure | peer in the same run | ours | peer | ratio | target | result |"
  echo "|---|---|---|---|---|---|---|"
  awk -F'\t' '
    # Both figures of a row in one unit: milliseconds while the larger is
    # below a second.
    function show(v, unit, larger) {
      if (unit == "instr") return sprintf("%.4g M instr", v / 1e6)
      if (unit == "s") return larger < 1 ? sprintf("%.1f ms", v * 1e3) : sprintf("%.3f s", v)
      if (unit == "req/s") return sprintf("%.0f req/s", v)
      return sprintf("%.2f %s", v, unit)
    }
    {
      value = ($9 ~ / /) ? $4 : $7
      pass = ($8 == ">=") ? (value + 0 >= $9 + 0) : (value + 0 <= $9 + 0)
      result = pass ? "pass" : ($10 != "" ? "miss; fixed cost: " $10 : "miss")
      peer = $3; gsub(/\|/, "\\|", peer)
      larger = ($4 + 0 > $5 + 0) ? $4 : $5
      # Three decimals below 10, so that a ratio just past its target never
      # reads as the target itself.
      printf "| %s | %s | %s | %s | %sx | %s %s | %s |\n", $2, peer, show($4, $6, larger), show($5, $6, larger),
             sprintf($7 + 0 < 10 ? "%.3f" : "%.1f", $7), ($8 == ">=") ? "at least" : "at most",
             ($9 ~ / /) ? $9 : $9 "x", result
    }' "$figures"
} > "$report"

# The chart: each ratio beside its target, on a log scale (the ratios span
# three orders of magnitude). Green bars pass, red ones do not.
awk -F'\t' '{
  absolute = ($9 ~ / /)
  value = absolute ? $4 : $7
  pass = ($8 == ">=") ? (value + 0 >= $9 + 0) : (value + 0 <= $9 + 0)
  mark = absolute ? ($5 > 0 ? ($9 + 0) / $5 : 0.001) : $9
  printf "%s\t%s\t%s\t%d\n", $1, ($7 > 0 ? $7 : 0.001), mark, pass
}' "$figures" > "$figures.plot"
width=$(awk 'END { w = 200 + 45 * NR; print (w > 1100 ? w : 1100) }' "$figures")
gnuplot <<EOF
set terminal pngcairo size $width,560 noenhanced font ",10"
set output "$chart"
set title "ratio to the peer in the same run (bars) against the target (marks)"
set logscale y
set yrange [0.005:*]
set ylabel "ratio"
set grid ytics
set boxwidth 0.6
set style fill solid 0.8
set xtics rotate by -30
set key top left
plot "$figures.plot" using 0:2:(\$4 > 0 ? 0x2e8b57 : 0xc0392b):xtic(1) with boxes lc rgb variable title "ratio", \
     "" using 0:3 with points pt 9 ps 2 lc rgb "black" title "target"
EOF
rm -f "$figures.plot"
