/*
 * Compiles the pacer once here for all three flavours.
 */
#include "sockets/filters/paced_socket.h"

template class TPacedSocket<CDataForwardPullSocket>;
template class TPacedSocket<CDataForwardPushSocket>;
template class TPacedSocket<CDataForwardPumpSocket>;
