// What a run publishes for the board's callers, and when: the conference
// lists, the summary list, the master list, the new-files list and the web
// pages. They are written whole and put in place at the end (the conference
// lists as each conference ends). Under --strict a run that met any warning
// publishes none of them: the conference lists wait in memory until the end,
// and then every list is abandoned, so that callers keep the last good
// publication byte for byte; the listings are rewritten all the same.
#ifndef DORIK_RUN_PUBLICATION_H
#define DORIK_RUN_PUBLICATION_H

#include <string_view>

#include "run/RunState.h"

// Starts a conference's list at `path` on the conference channel: a
// replacement of the file, or under --strict text kept for the end.
void OpenConferenceList(std::string_view path, const RunState& state);

// Ends the conference's list: put in place, or under --strict held.
void CloseConferenceList(const RunState& state);

// Under --strict, once the conferences are done: the listings' rewrites are
// finished and their reports given, and when the run met any warning every
// list is abandoned with a word to the operator; otherwise the conference
// lists held are put in place, in the order of their conferences, and the
// other lists are left to the end of the run as without --strict.
void SettleStrictPublication(const RunState& state);

// For tests: forgets the conference lists held.
void ResetPublicationForTesting();

#endif
