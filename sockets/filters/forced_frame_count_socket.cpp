#include "sockets/filters/forced_frame_count_socket.h"

template class TForcedFrameCountSocket<CDataForwardPullSocket>;
