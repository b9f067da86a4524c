/* The calls of the OMX component fuzz target that pass a raw 32-bit value
 * where the headers declare an enum, made from C as a C client makes them:
 * in C an enum holds any value of its integer type. */
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <stddef.h>

#include "omx_c_client.h"

OMX_ERRORTYPE omx_c_send_command(OMX_HANDLETYPE h, OMX_U32 cmd, OMX_U32 param) {
  return OMX_SendCommand(h, (OMX_COMMANDTYPE)cmd, param, NULL);
}

OMX_ERRORTYPE omx_c_parameter_call(OMX_HANDLETYPE h, int call, OMX_U32 index, OMX_PTR params) {
  switch (call & 3) {
    case 0: return OMX_GetParameter(h, (OMX_INDEXTYPE)index, params);
    case 1: return OMX_SetParameter(h, (OMX_INDEXTYPE)index, params);
    case 2: return OMX_GetConfig(h, (OMX_INDEXTYPE)index, params);
    default: return OMX_SetConfig(h, (OMX_INDEXTYPE)index, params);
  }
}
