# Helpers for the scripts' extra builds; sourced, not run.
#   configure_build fuzz|tsan            configures the preset of that name
#                                        (CMakePresets.json) and prints its
#                                        build directory
#   fuzz_targets                         the fuzz targets, one a line
#   fuzz_seeds TARGET                    the seed folder of a fuzz target
configure_build() {
  local kind=$1
  case "$kind" in
    fuzz | tsan) ;;
    *) echo "configure_build: unknown kind $kind" >&2; return 2 ;;
  esac
  cmake --preset "$kind" >/dev/null
  echo "build-$kind"
}

# The fuzz targets: bin/<folder>_<name>_fuzz with seeds in fuzz/<folder>/seeds/<name>.
fuzz_targets() {
  local d folder
  for d in fuzz/*/seeds/*/; do
    d=${d%/}
    folder=${d#fuzz/}
    folder=${folder%%/*}
    echo "${folder}_${d##*/}_fuzz"
  done
}

fuzz_seeds() {
  local target=${1%_fuzz}
  echo "fuzz/${target%%_*}/seeds/${target#*_}"
}
