/*
 * Copies a named text file, when there is one, into an output channel in pieces, so the writers
 * never hold a long line whole.
 */
#include "writers/HeaderText.h"

#include <string>

#include "platform/Channels.h"
#include "platform/FileServices.h"

void CopyHeaderText(std::string_view name, int sourceChannel, int destinationChannel) {
  std::string hostPath;
  if (OpenPlainFile(name, sourceChannel, hostPath) != HostFileKind::Plain) return;
  if (FileLength(sourceChannel) > 0) {
    std::string spill;
    while (!AtEnd(sourceChannel)) {
      LinePiece piece = ReadLinePiece(sourceChannel, spill);
      WriteText(destinationChannel, piece.Text);
      // Pieces of one line join up because only its last ends it.
      if (piece.EndsLine) EndLine(destinationChannel);
    }
  }
  CloseChannel(sourceChannel);
}
