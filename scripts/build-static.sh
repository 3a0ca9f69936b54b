#!/usr/bin/env bash
# Builds the self-contained vpn-installer (docs/self-contained.md): a static libcurl made from
# the distribution's own curl source package with only HTTP, HTTPS, OpenSSL and zlib, then the
# program with VPN_STATIC. Run it as root on a Debian 12 build host; extra arguments go to cmake.
#   BUILD_DIR  build directory (default build-static); the libcurl lives in BUILD_DIR/deps and
#              is built again only when the source package's version, or that of the
#              OpenSSL and zlib headers or of the compiler it was built with, changes
#   CURL_CACHE a directory that keeps that libcurl for every build directory (scripts/test.sh
#              uses one, so that a fresh clone does not build it again)
#   JOBS       parallel jobs (default: nproc)
#   TARGETS    what to build, separated by spaces (default: everything)
# Exits 3, having built nothing, when the curl source package cannot be downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build-static}
jobs=${JOBS:-$(nproc)}
deps=$(mkdir -p "$build_dir/deps" && cd "$build_dir/deps" && pwd)
prefix=${CURL_CACHE:-$deps}/curl

if ! command -v apt-get >/dev/null 2>&1; then
  echo "build-static.sh needs a Debian build host (apt-get source curl)" >&2
  exit 1
fi
if [ "$(id -u)" = 0 ]; then
  # Every step that talks to the package registry has a bound, so a stuck mirror fails the
  # build instead of holding it.
  DEBIAN_FRONTEND=noninteractive timeout --kill-after=30 1200 \
    apt-get install -y -q --no-install-recommends \
    g++ cmake make pkg-config dpkg-dev autoconf automake libtool \
    libssl-dev zlib1g-dev libfmt-dev
fi

# A private apt configuration with deb-src twins of the host's own Debian entries, so the
# host's sources and package lists stay as they are.
fetch_curl_source() {
  local codename apt=$deps/apt
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ -z "$codename" ]; then
    echo "no VERSION_CODENAME in /etc/os-release" >&2
    return 1
  fi
  rm -rf "$apt"
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/sources.list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # One deb822 stanza a paragraph; keep the enabled "deb" ones that serve this release.
    awk -v codename="$codename" '
      function flush() {
        if (stanza != "" && isdeb && serves && enabled) printf "%s\n", stanza
        stanza = ""; isdeb = 0; serves = 0; enabled = 1
      }
      BEGIN { enabled = 1 }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ {
        for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
        stanza = stanza "Types: deb-src\n"; next
      }
      /^Suites:/ {
        for (i = 2; i <= NF; i++) if ($i == codename || index($i, codename "-") == 1) serves = 1
      }
      /^Enabled:[ \t]*no/ { enabled = 0 }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$f" >>"$apt/parts/debian-src.sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v codename="$codename" '
      $1 == "deb" {
        s = 2; if ($2 ~ /^\[/) { while ($s !~ /\]$/) s++; s++ }
        if ($(s + 1) == codename || index($(s + 1), codename "-") == 1) { $1 = "deb-src"; print }
      }
    ' "$f" >>"$apt/sources.list"
  done
  if [ ! -s "$apt/parts/debian-src.sources" ] && [ ! -s "$apt/sources.list" ]; then
    echo "no apt entry for $codename found to take the curl source from" >&2
    return 1
  fi

  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  timeout --kill-after=30 600 apt-get "${opts[@]}" -q update
  rm -rf "$deps/src"
  mkdir -p "$deps/src"
  # apt downloads as its own unprivileged user.
  if id _apt >/dev/null 2>&1; then chown _apt "$deps/src"; fi
  (cd "$deps/src" && timeout --kill-after=30 600 apt-get "${opts[@]}" -q source --download-only curl)
}

build_curl() {
  local dsc version
  dsc=$(ls "$deps"/src/curl_*.dsc)
  # What the library depends on: a new version of any of them builds it again.
  version="curl $(sed -n 's/^Version: //p' "$dsc"), $(dpkg-query -W \
    -f '${Package} ${Version}, ' libssl-dev zlib1g-dev)gcc $(gcc -dumpfullversion)"
  if [ -e "$prefix/lib/libcurl.a" ] && [ "$(cat "$prefix/version" 2>/dev/null)" = "$version" ]; then
    echo "static libcurl $version already in $prefix"
    return
  fi
  rm -rf "$deps/src/curl" "$prefix"
  mkdir -p "$(dirname "$prefix")"
  dpkg-source -x "$dsc" "$deps/src/curl"
  (cd "$deps/src/curl" && configure_and_install_curl)
  echo "$version" >"$prefix/version"
}

configure_and_install_curl() {
  # The last two patches rename the library for Debian's GnuTLS and NSS flavours; the
  # OpenSSL flavour is built without them, as debian/rules does.
  local p
  for p in 99_nss.patch 90_gnutls.patch; do
    if [ -e "debian/patches/$p" ] && patch -R -p1 --dry-run -s <"debian/patches/$p" >/dev/null; then
      patch -R -p1 -s <"debian/patches/$p"
    fi
  done
  ./buildconf
  # No CA bundle or path is built in: the program finds the one of the host it runs on.
  CFLAGS="-O2 -fPIC -ffunction-sections -fdata-sections -fstack-protector-strong -D_FORTIFY_SOURCE=2" \
    ./configure --prefix="$prefix" --disable-shared --enable-static \
    --disable-dependency-tracking --enable-threaded-resolver \
    --with-openssl --with-zlib --disable-openssl-auto-load-config \
    --without-ca-bundle --without-ca-path --without-ca-fallback \
    --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 \
    --without-librtmp --without-libssh2 --without-libssh --without-gssapi --without-libgsasl \
    --without-hyper --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3 \
    --disable-ldap --disable-ldaps --disable-ftp --disable-file --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-manual --disable-ntlm-wb
  make -j"$jobs" -C lib
  make -C lib install
  make -C include install
}

if ! fetch_curl_source; then
  echo "build-static.sh: the curl source package could not be fetched from the package registry" >&2
  exit 3
fi
build_curl

# -O2 as in the other builds: GCC 12 warns falsely about some string code at -O3.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVPN_STATIC=ON -DVPN_CURL_PREFIX="$prefix" "$@"
read -r -a targets <<< "${TARGETS:-}"
cmake --build "$build_dir" -j"$jobs" ${targets[@]+--target "${targets[@]}"}
echo "self-contained program: $build_dir/vpn-installer"
