# Judges what a power cut left in one slot, from the guest's report.
#   awk -v slot=NAME -v album=0|1 [-v error=1] [-v ended=1] -f judge.awk NAMES SUMS RESULTS
# NAMES: "source<TAB>new name" for each track; SUMS: sha256sum's lines for
# the tracks and KARSV.txt as they were made; RESULTS: the report of the
# boot that checked the slot: for each moment ("cut", then "rerun") and
# folder ("here": the list's; "there": the sources', on the other file
# system; an album has "here" only) a line "PC NAME MOMENT WHERE entries"
# followed by the folder's entries, and "PC NAME MOMENT WHERE sums" followed
# by sha256sum's lines; and "PC NAME second run ended with N".
# Prints "counts LOST PARTIAL BOTH STRAY RERUN" and one line per problem:
#   lost     no name holds the track whole
#   partial  a name holds something else than the whole track
#   both     whole under its old and its new name (across file systems: the
#            copy had its name, the source had not gone yet; no fault), or
#            whole under its new name and under the private name
#            ".karsvren-old-XXXXXX" in the source's folder, to which the move
#            takes a source right before it removes it (a whole duplicate
#            that no run removes, as it may hold a writer's later bytes)
#   stray    an entry that is neither the list nor a track's name
#   rerun    what is wrong after the second run: a track not whole under
#            its new name, a source still there, the list changed, anything
#            else left, or an exit code other than 0
# With error=1 the run's target disk failed every write: a track under its
# new name at all counts as left over (stray), as no move may end there.
# With ended=1 the cut came once the run had ended: every move it made had
# synced what it did, so a track under both names is a problem too (still
# counted in BOTH, which the caller then counts as a fault).
BEGIN { FS = "\t" }
FILENAME == ARGV[1] { source[++tracks] = $1; target[tracks] = $2; next }
FILENAME == ARGV[2] {
  sum = substr($0, 1, 64); file = substr($0, 67)
  sub(/^.*\//, "", file)
  original[file] = sum
  next
}
index($0, "PC ") == 1 {
  section = ""
  split($0, word, " ")
  if (word[2] != slot) next
  if ($0 ~ /^PC [^ ]+ second run ended with /) { rerunStatus = word[7] + 0; ranAgain = 1 }
  if (word[3] ~ /^(cut|rerun)$/ && word[5] ~ /^(entries|sums)$/) {
    moment = word[3]; where = word[4]; section = word[5]
  }
  next
}
section == "entries" {
  present[moment, where, $0] = 1
  entries[moment, ++count[moment]] = where SUBSEP $0
}
section == "sums" { held[moment, where, substr($0, 67)] = substr($0, 1, 64) }
function whole(moment, where, name, sum) {
  return ((moment, where, name) in held) && held[moment, where, name] == sum
}
function problem(text) { problems[++problemCount] = text }
# Whether `name`, in the sources' folder, is a source moved aside by the
# move right before its removal, whole, while its track is whole under its
# new name too.
function asideDuplicate(moment, name,    t) {
  if (name !~ /^\.karsvren-old-[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9]$/) return 0
  for (t = 1; t <= tracks; t++) {
    if (whole(moment, oldWhere, name, original[source[t]]) && whole(moment, "here", target[t], original[source[t]])) return 1
  }
  return 0
}
END {
  oldWhere = album ? "here" : "there"
  lost = partial = both = stray = rerun = 0
  if (!whole("cut", "here", "KARSV.txt", original["KARSV.txt"])) { problem("the list changed"); partial++ }
  for (t = 1; t <= tracks; t++) {
    sum = original[source[t]]
    old = ("cut", oldWhere, source[t]) in present
    new = ("cut", "here", target[t]) in present
    oldWhole = old && whole("cut", oldWhere, source[t], sum)
    newWhole = new && whole("cut", "here", target[t], sum)
    if (old && !oldWhole) { problem(source[t] " is not whole under its old name"); partial++ }
    if (new && !newWhole) { problem(source[t] " is not whole under its new name"); partial++ }
    if (!oldWhole && !newWhole) { problem(source[t] " is lost"); lost++ }
    if (oldWhole && newWhole) {
      both++; leftBoth[source[t]] = 1
      if (ended) problem(source[t] " is under both names although the run had ended")
    }
    if (error && new) { problem(source[t] " is under its new name although the target disk failed every write"); stray++ }
    known["here", target[t]] = 1
    known[oldWhere, source[t]] = 1
  }
  known["here", "KARSV.txt"] = 1
  for (e = 1; e <= count["cut"]; e++) {
    if (entries["cut", e] in known) continue
    split(entries["cut", e], part, SUBSEP)
    if (part[1] == oldWhere && asideDuplicate("cut", part[2])) {
      both++; aside[part[2]] = 1
      if (ended) problem(part[2] " is a track's second name although the run had ended")
      continue
    }
    problem("left over: " part[2]); stray++
  }
  # After the second run.
  if (!ranAgain) { problem("no second run"); rerun++ }
  if (rerunStatus != 0) { problem("the second run ended with " rerunStatus); rerun++ }
  if (!whole("rerun", "here", "KARSV.txt", original["KARSV.txt"])) { problem("the list changed in the second run"); rerun++ }
  for (t = 1; t <= tracks; t++) {
    if (!whole("rerun", "here", target[t], original[source[t]])) {
      problem("after the second run " target[t] " is not " source[t]); rerun++
    }
    if (("rerun", oldWhere, source[t]) in present && !(source[t] in leftBoth)) {
      problem("after the second run " source[t] " is still there"); rerun++
    }
  }
  for (e = 1; e <= count["rerun"]; e++) {
    if (entries["rerun", e] in known) continue
    split(entries["rerun", e], part, SUBSEP)
    if (part[1] == oldWhere && part[2] in aside && asideDuplicate("rerun", part[2])) continue
    problem("left over after the second run: " part[2]); rerun++
  }
  print "counts", lost, partial, both, stray, rerun
  for (p = 1; p <= problemCount; p++) print problems[p]
}
