#include "writers/HeaderText.h"

#include <string>

#include "platform/Channels.h"
#include "platform/FileServices.h"

void CopyHeaderText(std::string_view name, int sourceChannel, int destinationChannel) {
  if (!FileExists(name)) return;
  OpenChannel(name, sourceChannel, ChannelMode::Input);
  if (FileLength(sourceChannel) > 0) {
    std::string line;
    while (!AtEnd(sourceChannel)) {
      ReadLine(sourceChannel, line);
      WriteText(destinationChannel, line);
      EndLine(destinationChannel);
    }
  }
  CloseChannel(sourceChannel);
}
