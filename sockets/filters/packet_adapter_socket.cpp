/*
 * Compiles the packet adapter here, for the pull flavour alone.
 */
#include "sockets/filters/packet_adapter_socket.h"

template class TPacketAdapterSocket<CDataForwardPullSocket>;
