#include "sockets/filters/block_alignment_socket.h"

template class TBlockAlignmentSocket<CDataForwardPullSocket>;
