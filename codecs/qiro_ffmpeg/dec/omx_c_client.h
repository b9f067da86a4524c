/* Calls into an OMX component with any 32-bit value where the headers
 * declare an enum, made from C (see omx_c_client.c). */
#ifndef QIRO_FFMPEG_DEC_OMX_C_CLIENT_H
#define QIRO_FFMPEG_DEC_OMX_C_CLIENT_H

#include <OMX_Core.h>

#ifdef __cplusplus
extern "C" {
#endif

OMX_ERRORTYPE omx_c_send_command(OMX_HANDLETYPE h, OMX_U32 cmd, OMX_U32 param);
/* call & 3: 0 GetParameter, 1 SetParameter, 2 GetConfig, 3 SetConfig. */
OMX_ERRORTYPE omx_c_parameter_call(OMX_HANDLETYPE h, int call, OMX_U32 index, OMX_PTR params);

#ifdef __cplusplus
}
#endif

#endif
