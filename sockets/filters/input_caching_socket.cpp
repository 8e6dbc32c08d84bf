#include "sockets/filters/input_caching_socket.h"

template class TInputCachingSocket<CDataForwardPullSocket>;
