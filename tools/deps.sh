# Sourced by the set-up scripts: installs the Debian packages the project needs when missing
# (as root), or prints the apt-get line to run (otherwise).
ZANTRO_PACKAGES="cmake g++ libgtest-dev libgmock-dev libbenchmark-dev \
pocl-opencl-icd ocl-icd-opencl-dev opencl-headers clinfo librandom123-dev libboost-dev \
qtbase5-dev libqt5opengl5-dev libglu1-mesa-dev xvfb xauth xdotool x11-apps imagemagick"

zantro_ensure_packages() {
    local missing="" p
    for p in $ZANTRO_PACKAGES; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing="$missing $p"
        fi
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
    else
        echo "Missing Debian packages. Run as root:" >&2
        echo "  apt-get update && apt-get install -y$missing" >&2
        return 1
    fi
}

# Configures and builds the project into $ZANTRO_BUILD_DIR (default build/ in the source tree).
zantro_build() {
    local top
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    ZANTRO_BUILD_DIR=${ZANTRO_BUILD_DIR:-$top/build}
    cmake -S "$top" -B "$ZANTRO_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$ZANTRO_BUILD_DIR" -j "$(nproc)"
}
