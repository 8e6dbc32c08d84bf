#include "sockets/filters/aux_par_filter_socket.h"

template class TAuxParFilterSocket<CDataForwardPushSocket>;
