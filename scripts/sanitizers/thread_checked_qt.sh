#!/usr/bin/env bash
# Builds Qt's core and D-Bus libraries with ThreadSanitizer, for scripts/sanitize.sh thread, and
# prints the folder holding them. The sanitizer sees only code built with it: Debian's Qt locks
# its mutexes and counts its references with atomics it cannot see, so every hand-off through
# Qt (queued calls, the thread pool, shared strings, D-Bus replies) looks like a race, and
# hiding the libraries instead would also hide what Qt does with our own data. Loaded in their
# place (LD_LIBRARY_PATH), these builds make Qt's hand-offs visible and check Qt's work on our
# data. The D-Bus module is built too because it waits on the core library's conditions with
# mutexes of its own, which the sanitizer must see locked to accept their unlocking.
#
# Built once per Qt version into build-tsan-qt/, from Debian's source of exactly the version
# installed, with Debian's patches and the same features: the configuration Qt generates must
# equal the installed one, or the script stops (Debian's other Qt libraries and plugins, still
# loaded, rely on the same layout).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${SANITIZE_JOBS:-$(nproc)}

source_package=$(dpkg-query -W -f='${source:Package}' libqt6core6)
version=$(dpkg-query -W -f='${source:Version}' libqt6core6)
upstream=${version%%[-+]*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

out="$root/build-tsan-qt/$version"
lib="$out/build/lib/$multiarch"
if [ -f "$out/built" ]; then
  echo "$lib"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# dpkg-source, and the libraries Debian's core and D-Bus modules are configured with.
needed=(dpkg-dev libglib2.0-dev libicu-dev libpcre2-dev zlib1g-dev libdouble-conversion-dev
        libb2-dev libzstd-dev libdbus-1-dev)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]} with apt-get (system packages), to build Qt's source." >&2
  $SUDO apt-get update -q >&2
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

rm -rf "$out"
mkdir -p "$out/download"
cd "$out/download"

# The source list this run adds to apt, when it has to add one; removed again, with the
# source indexes it brought, however the script ends. Named after this run, so that a second
# run at the same time neither takes it for its own nor loses its own.
added_list=""
remove_added_list() {
  [ -n "$added_list" ] || return 0
  echo "Removing $added_list again, and the source indexes it brought (apt-get update)." >&2
  $SUDO rm -f "$added_list"
  added_list=""
  $SUDO apt-get update -q >/dev/null 2>&1 ||
    echo "apt-get update failed; run it once more to drop the source indexes." >&2
}
trap remove_added_list EXIT

fetch_log="$out/download/apt-get-source.log"
if ! apt-get source --download-only "$source_package=$version" >"$fetch_log" 2>&1; then
  # Only missing source lists are mended here: apt then asks for "deb-src" URIs. Any other
  # failure (no network, a version gone from the mirror) is shown as apt said it.
  if ! grep -q "deb-src" "$fetch_log"; then
    cat "$fetch_log" >&2
    echo "apt-get source could not fetch $source_package $version; stopping." >&2
    exit 1
  fi
  # Debian's source lists, for the release and its security updates, for this download only.
  . /etc/os-release
  added_list="/etc/apt/sources.list.d/tandro-qt-source-$$.sources"
  echo "apt has no source lists: adding $added_list (Debian's, for $VERSION_CODENAME) for this download; it is removed when done." >&2
  $SUDO tee "$added_list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $VERSION_CODENAME-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get update -q >&2
  apt-get source --download-only "$source_package=$version" >&2
  remove_added_list
fi
# Unpacks the upstream source and applies Debian's patches.
dpkg-source -x ./*.dsc "$out/source" >&2

flags="-fsanitize=thread -fno-omit-frame-pointer"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Debian's paths and the features its core and D-Bus libraries are built with; the other
# modules are left out.
cmake -S "$out/source" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DINSTALL_BINDIR=lib/qt6/bin -DINSTALL_LIBDIR="lib/$multiarch" -DINSTALL_LIBEXECDIR=lib/qt6/libexec \
  -DINSTALL_ARCHDATADIR="lib/$multiarch/qt6" -DINSTALL_EXAMPLESDIR="lib/$multiarch/qt6/examples" \
  -DINSTALL_DATADIR=share/qt6 -DINSTALL_HOSTDATADIR="lib/$multiarch/qt6" -DINSTALL_DOCDIR=share/qt6/doc \
  -DINSTALL_SYSCONFDIR=/etc/xdg -DINSTALL_INCLUDEDIR="include/$multiarch/qt6" \
  -DINSTALL_PLUGINDIR="lib/$multiarch/qt6/plugins" -DINSTALL_TRANSLATIONDIR=share/qt6/translations \
  -DINSTALL_MKSPECSDIR="lib/$multiarch/qt6/mkspecs" -DINSTALL_PUBLICBINDIR=bin \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
  -DFEATURE_mimetype_database=OFF -DFEATURE_doubleconversion=ON -DFEATURE_glib=ON -DFEATURE_icu=ON \
  -DFEATURE_pcre2=ON -DFEATURE_system_pcre2=ON -DFEATURE_zlib=ON -DFEATURE_system_libb2=ON \
  -DFEATURE_rpath=OFF -DFEATURE_relocatable=OFF \
  -DFEATURE_dbus=ON -DFEATURE_dbus_linked=ON -DFEATURE_concurrent=ON \
  -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF \
  -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF >&2

# Every configuration header generated here must read as the installed one; the modules left
# out here (and what only they use) are the only features allowed to differ.
left_out_names='gui|network|printsupport|sql|testlib|widgets|xml|libudev'
left_out_lines="QT_(FEATURE_($left_out_names) |NO_WIDGETS)"
installed="/usr/include/$multiarch/qt6"
generated="$out/build/src"
modules="/usr/lib/$multiarch/qt6/mkspecs/modules"
generated_modules="$out/build/lib/$multiarch/qt6/mkspecs/modules"
mismatch() {
  echo "Qt would be configured here unlike the installed $version ($1); stopping." >&2
  exit 1
}
# The features a module description (qt_lib_*.pri) lists under one key, one a line, sorted,
# without the modules left out and without force_debug_info: this build keeps debug information
# so that the sanitizer's reports name Qt's lines, which changes no header and no layout.
features() {  # .pri file, key
  sed -n "s/^$2 = //p" "$1" | tr ' ' '\n' | grep -vxE "$left_out_names|force_debug_info|" | sort -u
}
# Debian installs the public configuration headers only: the private ones come with
# qt6-base-private-dev, and Qt 6.4 writes no D-Bus header of its own when the module has no
# features. Each header is compared with its installed copy where there is one; the features of
# the others are compared through the module descriptions Debian installs for every module
# (qt_lib_core_private.pri lists what qconfig_p.h and qtcore-config_p.h set, qt_lib_dbus*.pri
# what the D-Bus headers would), so nothing built here goes unchecked.
private="$upstream/QtCore/private"
dbus_private="$upstream/QtDBus/private"
compared=() skipped=()
for pair in corelib/global/qconfig.h:QtCore/qconfig.h \
            corelib/qtcore-config.h:QtCore/qtcore-config.h \
            corelib/global/qconfig_p.h:"QtCore/$private/qconfig_p.h" \
            corelib/qtcore-config_p.h:"QtCore/$private/qtcore-config_p.h" \
            dbus/qtdbus-config.h:QtDBus/qtdbus-config.h \
            dbus/qtdbus-config_p.h:"QtDBus/$dbus_private/qtdbus-config_p.h"; do
  made="$generated/${pair%%:*}" counterpart="$installed/${pair#*:}"
  if [ ! -f "$made" ]; then
    [ ! -f "$counterpart" ] || mismatch "${pair#*:} is installed but not generated here"
    skipped+=("${pair#*:} (generated by neither)")
  elif [ ! -f "$counterpart" ]; then
    skipped+=("${pair#*:} (not installed: its features are compared through the module description)")
  else
    diff <(grep -vE "$left_out_lines" "$made") <(grep -vE "$left_out_lines" "$counterpart") >&2 ||
      mismatch "${pair#*:}"
    compared+=("${pair#*:}")
  fi
done
# The public modules' descriptions are written where they are installed; the private ones are
# left in the source folder of their module.
for pair in core:"$generated_modules" core_private:"$out/build/src/corelib" \
            dbus:"$generated_modules" dbus_private:"$out/build/src/dbus"; do
  module=${pair%%:*} pri="qt_lib_${pair%%:*}.pri"
  made="${pair#*:}/$pri"
  [ -f "$modules/$pri" ] || mismatch "$modules/$pri is missing"
  [ -f "$made" ] || mismatch "$pri was not generated here"
  for key in enabled_features disabled_features; do
    diff <(features "$made" "QT.$module.$key") <(features "$modules/$pri" "QT.$module.$key") >&2 ||
      mismatch "$pri, $key"
  done
  compared+=("$pri")
done
echo "Qt's configuration equals the installed one: compared ${compared[*]}." >&2
for s in "${skipped[@]}"; do echo "Header not compared as a file: $s." >&2; done

cmake --build "$out/build" --target Core DBus --parallel "$jobs" >&2
touch "$out/built"
echo "$lib"
