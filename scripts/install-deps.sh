#!/usr/bin/env bash
# Installs the Debian packages that are missing; does nothing when they are
# all present. Run as root or with sudo available.
#   scripts/install-deps.sh [group | package]...
# The service group (what the service needs to build and run) is always
# installed; each argument adds a group below or names one more package.
set -euo pipefail

# Building and running the service.
service_group=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libssl-dev
  libboost1.74-dev libcurl4-openssl-dev
  libzstd-dev libsqlite3-dev libexpat1-dev libzip-dev libpoppler-cpp-dev
)
# The test build: GoogleTest, and Xapian with the documentation package that
# the engine comparison's smoke test indexes.
test_group=(
  libgtest-dev libgmock-dev googletest zlib1g-dev
  libxapian-dev postgresql-doc-15
)
# The libFuzzer targets, built with clang.
fuzz_group=(
  clang libclang-rt-14-dev
)
# The benchmarks over the documentation corpus (engine comparison, grep):
# Google Benchmark, Xapian, and the documentation packages the corpus reads.
bench_group=(
  libbenchmark-dev libxapian-dev
  linux-doc-6.1 python3.11-doc perl-doc python-django-doc postgresql-doc-15
  git-doc cmake-doc octave-doc maxima-doc debian-reference-en
  manpages-zh
)

packages=("${service_group[@]}")
for arg in "$@"; do
  case "$arg" in
    service) ;;
    test) packages+=("${test_group[@]}") ;;
    fuzz) packages+=("${fuzz_group[@]}") ;;
    bench) packages+=("${bench_group[@]}") ;;
    *) packages+=("$arg") ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
