# Configures the project's extra build directories; sourced by the scripts.
#   configure_build fuzz|tsan|coverage    prints the build directory
# Each kind has one directory beside build-test/.
configure_build() {
  local kind=$1 dir
  case "$kind" in
    fuzz)
      dir=build-fuzz
      CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug \
        "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1" \
        -DZORV_SANITIZE=ON -DZORV_BUILD_FUZZ=ON -DZORV_BUILD_TESTS=OFF >/dev/null ;;
    tsan)
      dir=build-tsan
      cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DZORV_TSAN=ON -DZORV_BUILD_TESTS=ON >/dev/null ;;
    coverage)
      dir=build-coverage
      cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DZORV_COVERAGE=ON -DZORV_BUILD_TESTS=ON >/dev/null ;;
    *) echo "configure_build: unknown kind $kind" >&2; return 2 ;;
  esac
  echo "$dir"
}

# The fuzz targets: bin/<folder>_<name>_fuzz with seeds in fuzz/<folder>/seeds/<name>.
fuzz_targets() {
  local d
  for d in fuzz/*/seeds/*/; do
    d=${d%/}
    local folder=${d#fuzz/}; folder=${folder%%/*}
    echo "${folder}_${d##*/}_fuzz"
  done
}

fuzz_seeds() {
  local target=${1%_fuzz}
  echo "fuzz/${target%%_*}/seeds/${target#*_}"
}
