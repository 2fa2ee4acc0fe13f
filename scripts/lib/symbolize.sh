# Shared by the scripts that run the test build's programs with the sanitizers' frames left unnamed
# (symbolize=0 in ASAN_OPTIONS, see scripts/test.sh). Source it, then:
#
#   ... | name_sanitizer_frames    copies its input to its output line by line, as each comes, naming
#                                  each frame of a sanitizer's report by its function, file and line:
#
#     #1 0x4c2f1e  (/repo/build/test/tools/app/ze-weather-app+0x4c2f1e)
#   becomes
#     #1 0x4c2f1e in weather::Store::save() /repo/services/Store.cpp:42 (/repo/build/test/tools/app/ze-weather-app+0x4c2f1e)
#
# with a line more for each function inlined at that place. A frame in a module without line tables
# keeps its function's name alone, or stays as it was.

name_sanitizer_frames() {
  local line frame='^( *)#([0-9]+) (0x[0-9a-f]+)  \(([^()+]+)\+(0x[0-9a-f]+)\)$'
  local indent number pc module offset at named function place
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line =~ $frame ]]; then
      indent=${BASH_REMATCH[1]} number=${BASH_REMATCH[2]} pc=${BASH_REMATCH[3]}
      module=${BASH_REMATCH[4]} offset=${BASH_REMATCH[5]}
      # A caller's frame holds the address its call returns to, which may be the next line's: the
      # call itself is the byte before.
      at=$offset
      if ((10#$number > 0)); then
        at=$(printf '0x%x' $((offset - 1)))
      fi
      named=
      while IFS= read -r function && IFS= read -r place; do
        [[ $function == '??' ]] && continue
        place=${place% (discriminator *)}
        [[ $place == '??:'* ]] && place= || place=" $place"
        if [[ -z $named ]]; then
          named="$indent#$number $pc in $function$place"
        else
          named+=$'\n'"$indent    inlined in $function$place"
        fi
      done < <(addr2line -f -C -i -e "$module" "$at" 2>/dev/null)
      if [[ -n $named ]]; then
        printf '%s (%s+%s)\n' "$named" "$module" "$offset"
        continue
      fi
    fi
    printf '%s\n' "$line"
  done
}
