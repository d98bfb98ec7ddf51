// One selected conference: its list's head and summary heading, the
// directory step for every directory of its table and for Recent Uploads,
// the totals, then Private Uploads.
#ifndef DORIK_RUN_CONFERENCEPASS_H
#define DORIK_RUN_CONFERENCEPASS_H

#include "run/RunState.h"

// Reads record `conferenceNumber` of CNAMES.DRK (open on the table channel)
// and processes the conference when its directory table exists.
void RunConferencePass(int conferenceNumber, RunState& state);

#endif
