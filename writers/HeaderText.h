// Copying an operator's header text (ALLFILES.DRK, DIRHEAD, a directory's
// own header text, TITLE) into an output, line by line.
#ifndef DORIK_WRITERS_HEADERTEXT_H
#define DORIK_WRITERS_HEADERTEXT_H

#include <string_view>

// When the named file exists, opens it on `sourceChannel` and, when it is
// not empty, writes each of its lines to `destinationChannel` as read,
// ended with CR LF; then closes it. A missing or empty file adds nothing.
void CopyHeaderText(std::string_view name, int sourceChannel, int destinationChannel);

#endif
