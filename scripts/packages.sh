# Debian packages each leg needs, and a helper that installs what is
# missing.  Sourced by run-tests and run-demo.

# Whether this machine runs 32-bit x86 programs (some kernels cannot, and
# then 32-bit Wine cannot start either).
runs_i386_programs() {
  [ -x /usr/bin/python3 ] && [ "$(/usr/bin/python3 cmake/i386_probe.py)" = yes ]
}

windows_packages() {  # TRIPLE_SUFFIX
  echo "cmake g++-mingw-w64-$1 binutils-mingw-w64-$1 googletest libcli11-dev python3 python3-pefile clang-14 lld-14 llvm-14 osslsigncode openssl"
}

leg_packages() {
  case "$1" in
    default)     echo "cmake g++ make googletest libgtest-dev libgmock-dev libcli11-dev libssl-dev python3 pkg-config" ;;
    linux-x86)   echo "cmake g++ g++-multilib qemu-user googletest libcli11-dev libssl-dev:i386 python3" ;;
    windows-x86|windows-x86-ucrt|windows-x86-engine)
      windows_packages i686
      echo "wine wine32:i386"
      # Where this kernel refuses 32-bit programs, 32-bit Wine runs in a
      # virtual machine on the same files (the probe needs python3, which
      # the first round installs).
      if [ -x /usr/bin/python3 ] && ! runs_i386_programs; then leg_packages vm32; fi ;;
    windows-x64|windows-x64-ucrt|windows-x64-engine) windows_packages x86-64; echo "wine wine64" ;;
    asan|tsan)   echo "cmake g++ libgtest-dev libgmock-dev libcli11-dev libssl-dev python3" ;;
    deb)         echo "cmake g++ make libcli11-dev libssl-dev python3 pkg-config dpkg-dev file lintian man-db gdb" ;;
    # scripts/release twice, compared: every release file of every leg; on
    # a difference diffoscope compares the pair with zipinfo (unzip),
    # objdump and readelf (binutils) and xxd, without its recommendations.
    repro)       echo "cmake g++ make libcli11-dev libssl-dev python3 pkg-config dpkg-dev file git diffoscope-minimal unzip binutils xxd"
                 windows_packages i686
                 windows_packages x86-64 ;;
    fuzz)        echo "cmake clang-14 libclang-rt-14-dev" ;;
    bench)       echo "cmake g++ libbenchmark-dev libcli11-dev libssl-dev" ;;
    # scripts/vm32: a guest kernel that runs 32-bit programs, under qemu.
    vm32)        echo "qemu-system-x86 linux-image-amd64 busybox-static cpio e2fsprogs" ;;
    *)           return 1 ;;
  esac
}

package_missing() {
  local status
  status=$(dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null)
  # A package installed for two architectures (libssl-dev and
  # libssl-dev:i386) answers for both: without an architecture, the
  # machine's own is meant.
  if [ "$(grep -c . <<<"$status")" -gt 1 ]; then
    status=$(dpkg-query -W -f='${Status}\n' "$1:$(dpkg --print-architecture)" 2>/dev/null)
  fi
  [ "$status" != "install ok installed" ]
}

missing_packages() {  # LEG...
  local missing="" pkg leg
  for leg in "$@"; do
    for pkg in $(leg_packages "$leg"); do
      if package_missing "$pkg"; then
        case " $missing " in *" $pkg "*) ;; *) missing="$missing $pkg" ;; esac
      fi
    done
  done
  echo "$missing"
}

# What apt-get prints on its status descriptor (APT::Status-Fd) as a few
# lines a person can follow: a line per tenth of the download and of the
# installation, each with the package at hand.
show_apt_progress() {
  awk -F: '
    function report(phase, percent, what,   step) {
      step = int(percent / 10) * 10
      if (!(phase in shown) || step > shown[phase]) {
        shown[phase] = step
        printf "  %s %3d%%  %s\n", phase, step, what
        fflush()
      }
    }
    # dlstatus:N:PERCENT:TEXT and pmstatus:PACKAGE:PERCENT:TEXT, where the
    # package may carry its architecture after another colon.
    /^(dl|pm)status:/ {
      for (i = 3; i < NF && $i !~ /^[0-9.]+$/; i++) {}
      what = substr($0, index($0, ":" $i ":") + length($i) + 2)
      report(/^dl/ ? "downloading" : "installing ", $i, what)
    }'
}

# Installs the packages, and only what they depend on: no recommended
# packages, which for these lists would be several times as many (a media
# stack, a Java runtime, fonts, desktop pieces).  Says first how many
# packages and how much to download, then shows the progress; apt-get's
# whole output goes to BRISALUN_PACKAGES_LOG (default
# /tmp/brisalun-packages.log).
install_packages() {  # PACKAGE...
  export DEBIAN_FRONTEND=noninteractive
  local log=${BRISALUN_PACKAGES_LOG:-/tmp/brisalun-packages.log} plan count mebibytes status start=$SECONDS
  case " $* " in
    *:i386*)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "adding the i386 architecture and reading its package lists"
        dpkg --add-architecture i386 && apt-get update -qq >/dev/null 2>&1
      fi ;;
  esac
  if ! plan=$(apt-get install -s --no-install-recommends "$@" 2>/dev/null); then
    echo "reading the package lists (apt-get update)"
    apt-get update -qq >/dev/null 2>&1 || true
    plan=$(apt-get install -s --no-install-recommends "$@" 2>&1) || { printf '%s\n' "$plan" | tail -n 20 >&2; return 1; }
  fi
  count=$(grep -c '^Inst ' <<<"$plan")
  mebibytes=$(apt-get install -qq --print-uris --no-install-recommends "$@" 2>/dev/null |
                awk '{ bytes += $3 } END { printf "%.1f", bytes / 1048576 }')
  local packages="packages"
  [ "$count" = 1 ] && packages="package"
  echo "installing $count Debian $packages (about $mebibytes MiB to download) for:$(printf ' %s' "$@")"
  echo "  (apt-get's output: $log)"
  apt-get install -y -q --no-install-recommends -o APT::Status-Fd=3 "$@" 3>&1 >"$log" 2>&1 | show_apt_progress
  status=${PIPESTATUS[0]}
  if [ "$status" != 0 ]; then
    echo "error: apt-get install ended with status $status; its last lines:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  echo "installed $count $packages in $((SECONDS - start)) s"
}

# Installs the packages of the given legs that are missing, with apt-get
# when this is Debian and we are root; otherwise stops naming them.  Two
# rounds: what a leg needs may depend on what the first round installed.
ensure_packages() {
  local missing round
  for round in 1 2; do
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
      install_packages $missing || {
        echo "error: could not install:$missing" >&2
        return 1
      }
    else
      echo "error: missing Debian packages:$missing" >&2
      echo "install them with: sudo apt-get install$missing" >&2
      return 1
    fi
  done
}
