/*
 * Instantiates the sequentializer for the pull base, which the header declares extern.
 */
#include "sockets/filters/input_sequentializer_socket.h"

template class TInputSequentializerSocket<CDataForwardPullSocket>;
