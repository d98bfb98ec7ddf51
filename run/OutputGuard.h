// No output of a run replaces a file the run reads. Before anything is
// written, every output the run is about to write (each selected
// conference's list, the summary list, the master list, the new-files list,
// the web site's folder) is compared with every file the run reads
// (DORIK.CNF, CNAMES.DRK, CONF.DRK, the directory tables, the header texts
// ALLFILES.DRK, NEWFILES.DRK, DIRHEAD, TITLE and each directory's own, the
// settings file, the listings): by the file's identity where it exists, so
// that a second name or a link is found out, and by its resolved host path
// where it does not yet (a list written where a header text is missing
// would be read as one by the next run). Whatever lies inside the site's
// folder counts as the folder. The tables are read here as they stand: a
// missing one is not created.
#ifndef DORIK_RUN_OUTPUTGUARD_H
#define DORIK_RUN_OUTPUTGUARD_H

#include <cstddef>
#include <string>
#include <vector>

#include "run/RunOptions.h"

// One output that is one of the run's inputs.
struct OutputOverInput {
  std::string Output;      // what it is: "the conference list of conference 2"
  std::string OutputName;  // its DOS name, or the host folder of the site
  std::string OutputHost;  // its host path
  std::string Input;       // what the run reads there: "the directory table of conference 1"
  std::string InputName;   // its DOS name or host path
  std::string InputHost;
  bool ByOption = false;   // an option or the settings file named the output or the input
  bool InFolder = false;   // the output is the site's folder, and the input lies in it
  std::string Line() const;  // "the conference list of conference 2 CONF2.LST (/b/CONF2.LST) is ..."
};

// The outputs of a run with `options` in the current directory that are
// inputs of it, at most `limit` of them, in the order the run would meet
// them.
std::vector<OutputOverInput> FindOutputsOverInputs(const RunOptions& options, size_t limit);

// The run's check, before it writes anything. Returns 0 when no output is
// an input. The first match that an option or the settings file made is
// printed on standard error and the status 2 returned (the run does not
// start); one the tables made ends the run with the fatal report, "Path/File
// access error", whose line names both files.
int RefuseOutputsOverInputs(const RunOptions& options);

#endif
