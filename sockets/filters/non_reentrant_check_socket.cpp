/*
 * Compiles the reentrancy guard once here for pull, push and pump.
 */
#include "sockets/filters/non_reentrant_check_socket.h"

template class TNonReentrantCheckSocket<CDataForwardPullSocket>;
template class TNonReentrantCheckSocket<CDataForwardPushSocket>;
template class TNonReentrantCheckSocket<CDataForwardPumpSocket>;
