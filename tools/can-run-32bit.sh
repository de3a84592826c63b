#!/usr/bin/env bash
# Whether this machine executes 32-bit (i386) programs, which the x86 half
# of the Wine tests needs (Debian's wine32:i386 runs on the same kernel).
#
#   can-run-32bit.sh [--help]
#
# Exit code 0 and "this machine executes 32-bit programs" when a tiny static
# i386 program runs and prints what it should; exit code 1 and the reason,
# in the machine's own words, when it does not. QL_NO_32BIT=1 in the
# environment answers "cannot" without trying, so that a 32-bit-capable
# machine can be run as a 64-bit-only one would be.
#
# Some machines of one kind run 32-bit code and some do not (a hypervisor
# without a 32-bit mode answers "Exec format error" though the kernel has
# IA32 emulation): the program is run, its output read, never assumed.
set -u

case ${1:-} in
  --help | -h)
    sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  "") ;;
  *) echo "can-run-32bit: no arguments (see --help)" >&2; exit 2 ;;
esac

if [ "${QL_NO_32BIT:-}" = 1 ]; then
  echo "QL_NO_32BIT=1 is set: run as a machine that cannot execute 32-bit programs"
  exit 1
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
probe=$dir/i386-probe
# A 120-byte static ELF32 i386 program: write(1, "i386\n", 5); exit(0).
# One header, one loadable segment at 0x08048000, no library, no loader.
{
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' # ident: 32-bit, LSB
  printf '\x02\x00\x03\x00\x01\x00\x00\x00'                         # EXEC, i386, version 1
  printf '\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00'         # entry, phoff, shoff
  printf '\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' # flags, sizes, 1 phdr
  printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' # LOAD at 0
  printf '\x78\x00\x00\x00\x78\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' # 120 bytes, R+X
  printf '\xb8\x04\x00\x00\x00\xbb\x01\x00\x00\x00\xb9\x73\x80\x04\x08'     # eax=4 ebx=1 ecx=msg
  printf '\xba\x05\x00\x00\x00\xcd\x80'                                     # edx=5; int 0x80
  printf '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80'                             # exit(0)
  printf 'i386\n'
} >"$probe"
chmod +x "$probe"

# Started by the shell itself: timeout or env would retry a program that the
# kernel refuses as a shell script, and report that instead.
out=$(cd "$dir" && "$probe" 2>&1)
rc=$?
if [ "$out" = i386 ] && [ "$rc" -eq 0 ]; then
  echo "this machine executes 32-bit programs"
  exit 0
fi
# The shell's own complaint ends with the system's reason: "... cannot
# execute binary file: Exec format error".
reason=${out##*: }
[ -n "$reason" ] || reason="a static i386 program ended with exit code $rc and printed nothing"
echo "this machine cannot execute 32-bit programs ($reason)"
exit 1
