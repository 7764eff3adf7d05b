#include "testing/fake_systemctl.h"

#include <fstream>

namespace telvar::testing {

void WriteExecutable(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

std::filesystem::path WriteFakeSystemctl(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "systemctl";
  WriteExecutable(path, R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/systemctl.calls"
verb=
for word in "$@"; do case "$word" in --*) ;; *) verb=$word; break ;; esac; done
if [ -f "$dir/fail-$verb" ]; then cat "$dir/fail-$verb" >&2; exit 1; fi
case "$verb" in
show|is-active)
  state=inactive
  if [ -s "$dir/states" ]; then state=$(head -n 1 "$dir/states"); sed -i 1d "$dir/states"; fi
  if [ "$verb" = is-active ]; then
    [ "$state" = not-found ] && state=inactive
    echo "$state"
    [ "$state" = active ] && exit 0
    exit 3
  fi
  if [ "$state" = not-found ]; then
    printf 'LoadState=not-found\nActiveState=inactive\n'
  else
    printf 'LoadState=loaded\nActiveState=%s\n' "$state"
  fi
  ;;
esac
exit 0
)");
  return path;
}

}  // namespace telvar::testing
