/*
 * Writes a POSIX shell script that stands in for systemctl and keeps its state in files beside
 * itself. The verb is the first argument not starting with "--", so "--user show x" logs all three
 * words and answers as show.
 */
#include "testing/fake_systemctl.h"

#include <fstream>

namespace telvar::testing {

// The stream temporary is closed at the end of its statement, so the text is on disk before the
// mode is set to full rights for the owner, read and execute for the group, and nothing for
// others.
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
if [ "$verb" = show ]; then
  state=inactive
  if [ -s "$dir/states" ]; then state=$(head -n 1 "$dir/states"); sed -i 1d "$dir/states"; fi
  if [ "$state" = not-found ]; then
    printf 'LoadState=not-found\nActiveState=inactive\n'
  else
    printf 'LoadState=loaded\nActiveState=%s\n' "$state"
  fi
fi
exit 0
)");
  return path;
}

}  // namespace telvar::testing
