#include "sockets/filters/balance_meter_socket.h"

template class TBalanceMeterSocket<CDataForwardPullSocket>;
template class TBalanceMeterSocket<CDataForwardPushSocket>;
template class TBalanceMeterSocket<CDataForwardPumpSocket>;
