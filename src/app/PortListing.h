#pragma once

#include <QString>

class PortMap;

// The text of --list-ports: every serial device the system reports, with its stable name,
// its USB details, whether this user may open it and the port number mapped to it now; then
// every port number that is mapped explicitly, where the mapping comes from and whether its
// device can be used. Nothing is opened: opening a port can reset the device behind it.
QString portListing(const PortMap& map);

// Where each mapped port number leads and what maps it, one sentence each, for those who show
// the port map without reading it (the setup pages).
QString portMapDescription(const PortMap& map);
