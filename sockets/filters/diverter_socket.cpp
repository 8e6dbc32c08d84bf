#include "sockets/filters/diverter_socket.h"

template class TDiverterSocket<CDataForwardPullSocket>;
template class TDiverterSocket<CDataForwardPushSocket>;
template class TDiverterSocket<CDataForwardPumpSocket>;
