// The remote-procedure client's life cycle. On the host the NV calls need no
// running client: each call connects to the modem simulator by itself (see
// nv_client.cpp), so there is no task to run and nothing to set up or tear
// down. The four calls stay, so that callers keep the order the handset's
// client needs: init, task start, item calls, task stop, deinit.
#include "oncrpc.h"

extern "C" void oncrpc_init(void) {}
extern "C" void oncrpc_task_start(void) {}
extern "C" void oncrpc_task_stop(void) {}
extern "C" void oncrpc_deinit(void) {}
