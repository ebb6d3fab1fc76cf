# Shared by the scripts under scripts/: package installation and build helpers.
# Sourced, not run.

HV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Debian packages the build, the tests and the demo need.
HV_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  libgtest-dev
  qt6-base-dev fonts-dejavu-core
  unixodbc unixodbc-dev libsqliteodbc sqlite3
  mariadb-server mariadb-client odbc-mariadb
  postgresql postgresql-client odbc-postgresql
  xvfb xauth openbox x11-utils xdotool wmctrl strace
  libdynamite-dev libssl-dev libfuse3-dev fuse3
  dpkg-dev lintian debootstrap
  slurmctld slurmd slurm-client munge
)

hv_as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs whatever of the given packages is missing; runs apt-get update
# first, and only when something is missing.
hv_install_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  hv_as_root apt-get update -qq
  hv_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# hv_build DIR [cmake options...]: configures DIR from scratch and builds it.
hv_build() {
  local dir=$1; shift
  rm -rf "$dir"
  cmake -S "$HV_ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir"
}
