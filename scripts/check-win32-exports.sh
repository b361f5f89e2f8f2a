#!/bin/bash
# Checks the calling convention of every entry point that crosses between the
# shipping 32-bit files and the programs that load or call them:
#   scripts/check-win32-exports.sh <32-bit build dir>
#
# On x64 there is one calling convention, so a __cdecl/__stdcall mismatch, or
# a parameter list that differs from what the host passes, passes every 64-bit
# test and crashes the 32-bit files. This reads the built 32-bit files
# themselves (objdump, nothing is run) and, for each entry of the table below:
#   - the export table names the entry undecorated (the host binds it by name);
#   - the code at that address is the compiler's __stdcall function of the
#     listed argument bytes (its decorated symbol _Name@N);
#   - every return in its body removes exactly those bytes ("ret $N").
# Callbacks that an outside library calls into our code are checked the same
# way by their decorated symbol (they are not exported).
# Exit 0 when every entry holds; otherwise one line per fault, exit 1.
set -u
if [ $# -lt 1 ]; then
  echo "usage: $0 <32-bit build dir>" >&2
  exit 2
fi
bin="$1/bin"
objdump=""
for o in i686-w64-mingw32-objdump objdump; do
  if command -v "$o" >/dev/null 2>&1 && "$o" --help 2>/dev/null | grep -q pei-i386; then objdump="$o"; break; fi
done
if [ -z "$objdump" ]; then
  echo "check-win32-exports: no objdump that reads 32-bit PE files (package binutils-mingw-w64-i686)" >&2
  exit 1
fi

# file | kind | name | convention | argument bytes (what the caller pushes)
# kind "export": bound by name by the host or the caller; "callback": handed
# to an outside library, which calls it (found by its symbol, mangled or not).
table='
OrvaneAntiVirus.dll|export|AV_Init|stdcall|0
OrvaneAntiVirus.dll|export|AV_Uninit|stdcall|0
OrvaneAntiVirus.dll|export|AV_IsValid|stdcall|0
OrvaneAntiVirus.dll|export|AV_ScanFile|stdcall|12
OrvaneAntiVirus.dll|export|AV_ScanMemory|stdcall|12
OrvaneAntiVirus.dll|export|AV_GetVersionInfo|stdcall|16
OrvaneAntiVirus.dll|callback|EngineEventCallback|stdcall|32
Brenvik.dll|export|FlarewatchStartup|stdcall|4
Brenvik.dll|export|FlarewatchShutdown|stdcall|4
Brenvik.dll|export|FlarewatchInline|stdcall|8
Brenvik.dll|export|FlarewatchConfig|stdcall|4
Brenvik.dll|callback|CSDKStream6Source6OnRead|stdcall|16
Brenvik.dll|callback|CSDKStream6Source6OnSeek|stdcall|12
Brenvik.dll|callback|CSDKStream6Source9OnGetSize|stdcall|8
RLV_Engine.dll|export|ExecuteUpdateEngine|stdcall|16
Corvastel.dll|export|DllCanUnloadNow|stdcall|0
Corvastel.dll|export|DllGetClassObject|stdcall|12
Corvastel.dll|export|DllRegisterServer|stdcall|0
Corvastel.dll|export|DllUnregisterServer|stdcall|0
Pelvaro.exe|callback|SdkEventCallback|cdecl|8
'

faults=0
fault() { echo "check-win32-exports: $*"; faults=$((faults + 1)); }
# body_of <file> <symbol>: the instructions of that symbol, up to the next one.
body_of() {
  "$objdump" -d --no-show-raw-insn --disassemble="$2" "$1" | awk -v s="$2" '
    $0 ~ /^[0-9a-f]+ <.*>:$/ { if (inside) exit; if ($2 == "<" s ">:") inside = 1; next }
    inside && /^[[:space:]]*[0-9a-f]+:/ { print }'
}
checked=0

while IFS='|' read -r file kind name conv bytes; do
  [ -n "$file" ] || continue
  dll="$bin/$file"
  if [ ! -f "$dll" ]; then
    fault "$file is not built ($dll)"
    continue
  fi
  syms="$("$objdump" -t "$dll")"
  # Function symbols (type 0x20) of this name: "_Name@N" or "_Name" for a C
  # function, a mangled name holding it for a C++ one; never a ".cold" part.
  found="$(printf '%s\n' "$syms" | awk -v n="$name" -v k="$kind" '
    /\(ty +20\)/ && $NF !~ /\.cold$/ {
      s = $NF; base = s; sub(/@[0-9]+$/, "", base)
      if (base == "_" n || (k == "callback" && index(base, n) > 0)) print s
    }' | sort -u)"
  if [ -z "$found" ]; then
    fault "$file: no function $name in its symbols"
    continue
  fi
  if [ "$(printf '%s\n' "$found" | wc -l)" -ne 1 ]; then
    fault "$file: more than one function is named $name: $(printf '%s ' $found)"
    continue
  fi
  sym="$found"
  case "$sym" in
    *@[0-9]*) got="stdcall"; gotbytes="${sym##*@}" ;;
    *) got="cdecl"; gotbytes="" ;;
  esac
  if [ "$got" != "$conv" ]; then
    fault "$file: $name is $got ($sym); its caller calls it $conv"
    continue
  fi
  if [ "$conv" = stdcall ] && [ "$gotbytes" != "$bytes" ]; then
    fault "$file: $name takes $gotbytes argument bytes ($sym); its caller passes $bytes"
    continue
  fi
  addr="$(printf '%s\n' "$syms" | awk -v s="$sym" '$NF == s { v = $(NF-1); sub(/^0x/, "", v); print v; exit }')"
  if [ "$kind" = export ]; then
    # The export's plain name must lead to the very code of that symbol.
    pe="$("$objdump" -p "$dll")"
    index="$(printf '%s\n' "$pe" | awk -v n="$name" '
      /^\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
      t && /^$/ { t = 0 }
      t && $NF == n { line = $0; sub(/^[[:space:]]*\[[[:space:]]*/, "", line); print line + 0; exit }')"
    if [ -z "$index" ]; then
      fault "$file: $name is not exported under its plain name"
      continue
    fi
    rva="$(printf '%s\n' "$pe" | awk -v i="$index" '
      /^Export Address Table -- Ordinal Base/ { t = 1; next }
      t && /^$/ { t = 0 }
      t { line = $0; sub(/^[[:space:]]*\[/, "", line); split(line, f, "]"); if (f[1] + 0 == i) { split(f[3], g, " "); print g[1]; exit } }')"
    base="$(printf '%s\n' "$pe" | awk '$1 == "ImageBase" { print $2 }')"
    sec="$(printf '%s\n' "$syms" | awk -v s="$sym" '$NF == s { sub(/^.*\(sec +/, ""); sub(/\).*/, ""); print; exit }')"
    vma="$("$objdump" -h "$dll" | awk -v k="$sec" '$1 == k - 1 { print $4; exit }')"
    if [ -z "$rva" ] || [ -z "$base" ] || [ -z "$vma" ]; then
      fault "$file: cannot read the export table's entry of $name"
      continue
    fi
    if [ $((0x$rva)) -ne $((0x$vma - 0x$base + 0x$addr)) ]; then
      fault "$file: the export $name (RVA 0x$rva) is not the code of $sym"
      continue
    fi
  fi
  # A __stdcall function removes its arguments; a __cdecl one leaves them
  # to its caller.
  want="ret"
  [ "$conv" = stdcall ] && [ "$bytes" -ne 0 ] && want="ret \$$(printf '0x%x' "$bytes")"
  # The returns of the body (up to the next symbol); a body that only jumps
  # on (a tail call) returns with its target's returns, followed twice at most.
  target="$sym"; rets=""; hops=0
  while [ -n "$target" ] && [ "$hops" -lt 3 ]; do
    body="$(body_of "$dll" "$target")"
    if [ -z "$body" ]; then
      break
    fi
    rets="$(printf '%s\n' "$body" | awk '{ $1 = ""; sub(/^ +/, ""); if ($1 == "ret" || $1 == "retl" || $1 == "retw") print }')"
    [ -n "$rets" ] && break
    target="$(printf '%s\n' "$body" | awk '$2 == "jmp" && $NF ~ /^<.*>$/ { t = $NF } END { gsub(/[<>]/, "", t); print t }')"
    case "$target" in *+0x*) target="" ;; esac
    hops=$((hops + 1))
  done
  if [ -z "$rets" ]; then
    fault "$file: no return found in $sym or the code it jumps to"
    continue
  fi
  bad="$(printf '%s\n' "$rets" | sed 's/[[:space:]]*$//' | grep -vx "$want" | head -n 1)"
  if [ -n "$bad" ]; then
    fault "$file: $sym returns with \"$bad\" (in $target); its caller needs \"$want\""
    continue
  fi
  checked=$((checked + 1))
done <<EOF
$table
EOF

# Corvastel.dll binds the sheet's libraries at their first call (delay-import
# libraries made from module-definition files in its build folder). Every
# function of theirs that the DLL uses must be an export of that library
# under the name the delayed bind asks for (the definition's name without
# its "@N"): one that is not never binds, and its first call raises the
# bind's exception through the host.
delayed=0
wine_pe=/usr/lib/i386-linux-gnu/wine/i386-windows
defs="$(ls "$1"/Corvastel/gen/*-delay.def 2>/dev/null)"
if [ -z "$defs" ]; then
  fault "Corvastel.dll: no delay-import definitions in $1/Corvastel/gen"
fi
imps="$("$objdump" -t "$bin/Corvastel.dll" | awk '$NF ~ /^__imp__/ { n = $NF; sub(/^__imp__/, "", n); print n }')"
for def in $defs; do
  lib="$(awk '$1 == "LIBRARY" { print $2; exit }' "$def")"
  if [ ! -f "$wine_pe/$lib" ]; then
    fault "Corvastel.dll: $wine_pe/$lib is missing: its delayed imports cannot be checked"
    continue
  fi
  exports="$("$objdump" -p "$wine_pe/$lib" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
    t && /^$/ { t = 0 }
    t { print $NF }')"
  used="$(awk 'f && NF { print $1 } $1 == "EXPORTS" { f = 1 }' "$def" | grep -xF -f <(printf '%s\n' "$imps"))"
  for name in $used; do
    plain="${name%@*}"
    if ! printf '%s\n' "$exports" | grep -qxF "$plain"; then
      fault "Corvastel.dll: its delayed import $plain of $lib is no export of $lib"
      continue
    fi
    delayed=$((delayed + 1))
  done
done

if [ "$faults" -ne 0 ]; then
  exit 1
fi
echo "32-bit entry points: $checked checked, each with the calling convention and argument bytes of its caller; $delayed delayed imports of Corvastel.dll, each an export of its library"
