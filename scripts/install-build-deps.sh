#!/usr/bin/env bash
# Installs what building vpn-installer needs, with the host's own package manager.
set -euo pipefail

if command -v apt-get >/dev/null 2>&1; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev libfmt-dev
elif command -v dnf >/dev/null 2>&1; then
  # RHEL and its rebuilds (Rocky, AlmaLinux, CentOS Stream) keep fmt in EPEL; Fedora has it.
  if (. /etc/os-release && case " ${ID:-} ${ID_LIKE:-} " in *" rhel "*) exit 0 ;; *) exit 1 ;; esac); then
    rpm -q epel-release >/dev/null 2>&1 || dnf install -y epel-release || {
      echo "fmt-devel comes from EPEL: enable it (https://docs.fedoraproject.org/en-US/epel/) and run again" >&2
      exit 1
    }
  fi
  dnf install -y gcc-c++ cmake make pkgconf-pkg-config libcurl-devel openssl-devel fmt-devel
elif command -v yum >/dev/null 2>&1; then
  yum install -y gcc-c++ cmake make pkgconfig libcurl-devel openssl-devel fmt-devel
elif command -v apk >/dev/null 2>&1; then
  apk add --no-cache g++ cmake make pkgconf curl-dev openssl-dev fmt-dev linux-headers
else
  echo "no supported package manager (apt-get, dnf, yum, apk) found" >&2
  exit 1
fi
